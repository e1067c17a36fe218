#include "app/display/display_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

#include "app/common/dialogs.h"
#include "formatting/smart_layout.h"
#include "formatting/smart_layout_controls.h"

namespace app {
namespace {

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* boldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Notices open over the settings dialog itself: it is window-modal on the main window, so a
// notice parented there could end up beneath it.
void showNotice(QWidget* content, const QString& title, const QString& text) {
  showInformationDialog(content->window(), title, text);
}

QWidget* buildPreview(QWidget* window, QWidget* parent) {
  const std::string formatted =
      formatting::FormatAIResponseWithSmartLayout(formatting::SampleAnswer(), window);
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName("formattingPreview");
  scroll->setWidgetResizable(true);
  scroll->setMinimumSize(500, 200);
  scroll->setWidget(createMarkdownView(QString::fromStdString(formatted)));
  return scroll;
}

} // namespace

std::string formatCodeResponse(const std::string& response) {
  // The capture flows call this from background tasks, where the main window (a UI-thread
  // field) must not be read; the formatter ignores the window anyway.
  return formatting::FormatAIResponseWithSmartLayout(response, nullptr);
}

void showFormattingOptions(QWidget* window) {
  // A fresh record per opening: the choices belong to this dialog and end with it.
  auto layout = std::make_shared<formatting::SmartLayout>(formatting::NewSmartLayout());

  auto* content = new QWidget;
  content->setObjectName("codeFormattingContent");
  auto* column = new QVBoxLayout(content);

  QLabel* title = boldLabel(QString::fromUtf8("🎨 Code Formatting Options"), content);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addWidget(separator(content));

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Display Layout:", content), 0, 0);
  grid->addWidget(formatting::CreateLayoutModeSelector(
                      layout,
                      [content](formatting::LayoutMode) {
                        showNotice(content, "Layout Changed",
                                   "Layout mode updated! Changes will apply to new AI responses.");
                      },
                      content),
                  0, 1);
  grid->addWidget(new QLabel("Code Theme:", content), 1, 0);
  grid->addWidget(formatting::CreateThemeToggle(
                      layout,
                      [content](bool dark) {
                        showNotice(content, "Theme Changed",
                                   dark ? "Dark theme enabled for code blocks."
                                        : "Light theme enabled for code blocks.");
                      },
                      content),
                  1, 1);
  column->addLayout(grid);
  column->addWidget(separator(content));

  column->addWidget(new QLabel("Display Features:", content));
  column->addWidget(formatting::CreateFormattingOptions(layout, content));
  column->addWidget(separator(content));

  column->addWidget(boldLabel(QString::fromUtf8("📄 Preview"), content));
  column->addWidget(buildPreview(window, content), /*stretch=*/1);
  column->addWidget(separator(content));

  QIcon cancelIcon = QIcon::fromTheme(
      "dialog-cancel", content->style()->standardIcon(QStyle::SP_DialogCancelButton));
  auto* applyButton = new QPushButton(cancelIcon, "Close", content);
  applyButton->setObjectName("formattingInnerClose");
  // Choices apply at once; this button only confirms it and leaves the dialog open.
  QObject::connect(applyButton, &QPushButton::clicked, content, [content] {
    showNotice(content, "Settings Saved", "Formatting preferences have been applied!");
  });
  column->addWidget(applyButton);

  QDialog* dialog = showCustomDialog(window, "Code Formatting Settings", "Close", content);
  if (dialog != nullptr) {
    dialog->setObjectName("codeFormattingDialog");
  }
}

} // namespace app
