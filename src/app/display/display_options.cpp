#include "app/display/display_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/display/display_texts.h"
#include "formatting/safe_markdown_view.h"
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

// The sample answer in a view of its own that scrolls itself: the one scroll area in the dialog.
QWidget* buildPreview(QWidget* window, QWidget* parent) {
  const std::string formatted =
      formatting::FormatAIResponseWithSmartLayout(formatting::SampleAnswer(), window);
  QWidget* preview = createMarkdownView(QString::fromStdString(formatted), parent);
  preview->setObjectName("formattingPreview");
  // Small enough for the dialog to fit a short or scaled screen; it grows with the dialog.
  preview->setMinimumSize(360, 120);
  return preview;
}

} // namespace

void showFormattingOptions(QWidget* window) {
  // A fresh record per opening: the choices belong to this dialog and end with it.
  auto layout = std::make_shared<formatting::SmartLayout>(formatting::NewSmartLayout());
  // Except "Copy Buttons", which the answer panel follows for the rest of the run: the box shows
  // what the panel does.
  layout->ShowCopyButtons = state().codeCopyButtons;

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
  column->addWidget(formatting::CreateFormattingOptions(
      layout,
      [](bool shown) {
        state().codeCopyButtons = shown;
        if (formatting::SafeMarkdownView* view = outputView()) {
          view->setCodeCopyButtonsShown(shown);
        }
      },
      content));
  column->addWidget(ui::separator(QFrame::Sunken));

  column->addWidget(boldLabel(toQString(texts::kPreview), content));
  column->addWidget(buildPreview(window, content), /*stretch=*/1);

  QDialog* dialog = showCustomDialog(window, toQString(texts::kFormattingDialogTitle),
                                     toQString(texts::kClose), content);
  dialog->setObjectName("codeFormattingDialog");
  // Choices apply at once; the one Close confirms that as it closes.
  QObject::connect(dialog, &QDialog::rejected, dialog, [window = QPointer<QWidget>(window)] {
    if (window) {
      showInformationDialog(window, toQString(texts::kSettingsSavedTitle),
                            toQString(texts::kSettingsSaved));
    }
  });
}

} // namespace app
