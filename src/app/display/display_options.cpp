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
#include "app/common/text_templates.h"
#include "app/display/display_texts.h"
#include "formatting/smart_layout.h"
#include "formatting/smart_layout_controls.h"
#include "ui/layout_helpers.h"

namespace app {
namespace {

namespace texts = display_texts;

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

void showFormattingOptions(QWidget* window) {
  // A fresh record per opening: the choices belong to this dialog and end with it.
  auto layout = std::make_shared<formatting::SmartLayout>(formatting::NewSmartLayout());

  auto* content = new QWidget;
  content->setObjectName("codeFormattingContent");
  auto* column = new QVBoxLayout(content);

  QLabel* title = boldLabel(toQString(texts::kFormattingOptionsTitle), content);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  column->addWidget(ui::separator(QFrame::Sunken));

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(toQString(texts::kDisplayLayout), content), 0, 0);
  grid->addWidget(formatting::CreateLayoutModeSelector(
                      layout,
                      [content](formatting::LayoutMode) {
                        showNotice(content, toQString(texts::kLayoutChangedTitle),
                                   toQString(texts::kLayoutChanged));
                      },
                      content),
                  0, 1);
  grid->addWidget(new QLabel(toQString(texts::kCodeTheme), content), 1, 0);
  grid->addWidget(formatting::CreateThemeToggle(
                      layout,
                      [content](bool dark) {
                        showNotice(
                            content, toQString(texts::kThemeChangedTitle),
                            toQString(dark ? texts::kDarkCodeTheme : texts::kLightCodeTheme));
                      },
                      content),
                  1, 1);
  column->addLayout(grid);
  column->addWidget(ui::separator(QFrame::Sunken));

  column->addWidget(new QLabel(toQString(texts::kDisplayFeatures), content));
  column->addWidget(formatting::CreateFormattingOptions(layout, content));
  column->addWidget(ui::separator(QFrame::Sunken));

  column->addWidget(boldLabel(toQString(texts::kPreview), content));
  column->addWidget(buildPreview(window, content), /*stretch=*/1);
  column->addWidget(ui::separator(QFrame::Sunken));

  QIcon cancelIcon = QIcon::fromTheme(
      "dialog-cancel", content->style()->standardIcon(QStyle::SP_DialogCancelButton));
  auto* applyButton = new QPushButton(cancelIcon, toQString(texts::kClose), content);
  applyButton->setObjectName("formattingInnerClose");
  // Choices apply at once; this button only confirms it and leaves the dialog open.
  QObject::connect(applyButton, &QPushButton::clicked, content, [content] {
    showNotice(content, toQString(texts::kSettingsSavedTitle), toQString(texts::kSettingsSaved));
  });
  column->addWidget(applyButton);

  QDialog* dialog = showCustomDialog(window, toQString(texts::kFormattingDialogTitle),
                                     toQString(texts::kClose), content);
  if (dialog != nullptr) {
    dialog->setObjectName("codeFormattingDialog");
  }
}

} // namespace app
