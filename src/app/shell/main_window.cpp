#include "app/shell/main_window.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/capture/analyze_last.h"
#include "app/capture/area_selection.h"
#include "app/capture/full_screen.h"
#include "app/common/app_state.h"
#include "app/common/busy_state.h"
#include "app/common/compact_layout.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/pull_offer.h"
#include "app/common/retry_offer.h"
#include "app/common/text_templates.h"
#include "app/display/theme.h"
#include "app/display/transparency_dialog.h"
#include "app/models/model_selection.h"
#include "app/models/pull_dialog.h"
#include "app/shell/answer_copy_controls.h"
#include "app/shell/main_window_parts.h"
#include "app/shell/question_input.h"
#include "app/shell/quick_actions.h"
#include "app/shell/shell_texts.h"
#include "app/shortcuts/global_shortcuts.h"
#include "cli/command_line.h"
#include "formatting/markdown_escape.h"
#include "formatting/safe_markdown_view.h"
#include "ui/button_importance.h"
#include "ui/deferred_icons.h"
#include "ui/layout_helpers.h"
#include "ui/window_fit.h"

namespace app {
namespace {

QIcon themeIcon(const char* name) {
  const auto& theme = state().currentTheme;
  return theme ? theme->Icon(QString::fromLatin1(name)) : QIcon();
}

QPushButton* button(const char* text, const char* icon, ui::Importance importance) {
  auto* pushButton = new QPushButton(QString::fromUtf8(text));
  if (icon != nullptr) {
    ui::setIconAfterFirstPaint(pushButton, ui::iconBesideText(pushButton->text(), themeIcon(icon)));
  }
  ui::setButtonImportance(pushButton, importance);
  return pushButton;
}

QWidget* buildTitleCard() {
  auto* titleLabel = new QLabel(QStringLiteral("Tarnwhistle"));
  titleLabel->setObjectName(QStringLiteral("titleLabel"));
  titleLabel->setAlignment(Qt::AlignCenter);
  QFont bold = titleLabel->font();
  bold.setBold(true);
  titleLabel->setFont(bold);

  const QString model = QString::fromStdString(state().read(&SharedFields::currentModel));
  auto* modelLabel = new QLabel(QStringLiteral("Model: %1 | Mode: %2").arg(model, getModeText()));
  modelLabel->setObjectName(QStringLiteral("modelLabel"));
  modelLabel->setTextFormat(Qt::PlainText); // the model name is outside text
  modelLabel->setAlignment(Qt::AlignCenter);
  modelLabel->setWordWrap(true);
  state().modelLabel = modelLabel;
  updateModelLabel();

  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("titleCard"));
  leaveOutWhenCompact(card);
  auto* layout = ui::verticalBox(0);
  const int p = ui::kCompactPadding;
  layout->setContentsMargins(p, p, p, p);
  layout->addWidget(titleLabel);
  layout->addWidget(modelLabel);
  card->setLayout(layout);
  return card;
}

QWidget* buildButtonRow(QWidget* window) {
  QPushButton* screenshotBtn = button("📸 Select Area", "documentCreate", ui::Importance::High);
  QPushButton* fullScreenBtn =
      button("🖥️ Full Screen", "viewFullScreen", ui::Importance::Medium);
  QPushButton* analyzeBtn = button("🔄 Analyze Last", "viewRefresh", ui::Importance::Medium);
  QPushButton* transparencyBtn = button("👻 Transparency", "visibility", ui::Importance::Low);
  giveCompactText(screenshotBtn, "📸");
  giveCompactText(fullScreenBtn, "🖥️");
  giveCompactText(analyzeBtn, "🔄");
  giveCompactText(transparencyBtn, "👻");
  QObject::connect(screenshotBtn, &QPushButton::clicked, window,
                   [window] { takeInteractiveScreenshot(window); });
  QObject::connect(fullScreenBtn, &QPushButton::clicked, window,
                   [window] { takeScreenshotAndAnalyze(window); });
  QObject::connect(analyzeBtn, &QPushButton::clicked, window,
                   [window] { analyzeLastScreenshot(window); });
  QObject::connect(transparencyBtn, &QPushButton::clicked, window,
                   [window] { showTransparencyDialog(window); });

  struct QuickAction {
    const char* key;
    const char* text;
    const char* compactText;
  };
  auto* quickActionGrid = new QGridLayout;
  quickActionGrid->setContentsMargins(0, 0, 0, 0);
  int column = 0;
  for (const QuickAction& action : {QuickAction{"Python", "🐍 Python", "🐍"},
                                    QuickAction{"JavaScript", "🟨 JavaScript", "🟨"},
                                    QuickAction{"C", "⚙️ C", "⚙️"}}) {
    QPushButton* quick = button(action.text, nullptr, ui::Importance::Low);
    giveCompactText(quick, action.compactText);
    const std::string key = action.key;
    QObject::connect(quick, &QPushButton::clicked, window, [key] { toggleAction(key); });
    state().actionButtons[key] = quick;
    quickActionGrid->addWidget(quick, 0, column++);
  }

  auto* captureGrid = new QGridLayout;
  captureGrid->setContentsMargins(0, 0, 0, 0);
  captureGrid->addWidget(screenshotBtn, 0, 0);
  captureGrid->addWidget(fullScreenBtn, 0, 1);
  captureGrid->addWidget(analyzeBtn, 0, 2);
  captureGrid->addWidget(transparencyBtn, 0, 3);

  auto* quickLabel = new QLabel(QStringLiteral("Quick Actions:"));
  quickLabel->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  leaveOutWhenCompact(quickLabel);
  // The label leads its buttons on their row: a row of its own would take the answer's height.
  auto* quickRow = new QHBoxLayout;
  quickRow->setContentsMargins(0, 0, 0, 0);
  quickRow->addWidget(quickLabel);
  quickRow->addLayout(quickActionGrid, 1);

  // The capture buttons above the quick actions, or one row of them all in the compact layout.
  auto* rows = new QWidget;
  sideBySideWhenCompact(rows);
  auto* rowsLayout = ui::verticalBox(0);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->addWidget(ui::padded(captureGrid, ui::kCompactPadding));
  QWidget* between = ui::separator();
  leaveOutWhenCompact(between);
  rowsLayout->addWidget(between);
  rowsLayout->addWidget(ui::padded(quickRow, ui::kCompactPadding));
  rows->setLayout(rowsLayout);

  auto* buttonRow = new QWidget;
  auto* layout = ui::verticalBox(0);
  layout->addWidget(ui::separator());
  layout->addWidget(rows);
  layout->addWidget(ui::separator());
  buttonRow->setLayout(layout);
  return buttonRow;
}

// Fills the output area into `into`, where it goes first: a scroll area measures its whole
// content each time it changes parent, and that measure, taken before the window polishes its
// widgets, would be taken again (every emoji decoded again) when the window is shown.
void buildOutputArea(QBoxLayout* into) {
  auto* scrollOutput = new QScrollArea;
  into->addWidget(scrollOutput, 1);

  // Answers are outside text: the panel never navigates and never loads a resource.
  auto* outputText = new formatting::SafeMarkdownView;
  outputText->setObjectName(QStringLiteral("outputText"));
  outputText->setAccessibleName(QStringLiteral("Output"));
  outputText->setLineWrapMode(QTextEdit::WidgetWidth);
  // A word longer than the panel is wide (a path, a hash, a line of code) breaks where it must:
  // the panel never scrolls sideways, and nothing in it is ever out of sight.
  outputText->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  outputText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outputText->setFrameShape(QFrame::NoFrame);
  outputText->setCodeCopyButtonsShown(state().codeCopyButtons);
  state().outputText = outputText;

  auto* closeLink = new QPushButton(QStringLiteral("close"));
  closeLink->setObjectName(QStringLiteral("closeLink"));
  closeLink->setFlat(true);
  closeLink->setCursor(Qt::PointingHandCursor);
  QObject::connect(closeLink, &QPushButton::clicked, closeLink, [] { clearWelcomeText(); });
  state().closeLink = closeLink;

  auto* linkRow = new QHBoxLayout;
  linkRow->setContentsMargins(0, 0, 0, 0);
  linkRow->addWidget(closeLink);
  linkRow->addWidget(new QLabel, 1);
  linkRow->addWidget(buildAnswerCopyControls(), 1);
  linkRow->addWidget(createPullOfferButton(
      [](const std::string& model) { showPullDialog(state().mainWindow, model, /*start=*/true); }));
  linkRow->addWidget(createRetryButton());
  linkRow->addWidget(busy_state::createStopButton());
  auto* clearButtonContainer = new QWidget;
  auto* clearLayout = ui::verticalBox(0);
  clearLayout->setContentsMargins(ui::kCompactPadding, 0, ui::kCompactPadding, 0);
  clearLayout->addLayout(linkRow);
  clearButtonContainer->setLayout(clearLayout);

  scrollOutput->setObjectName(QStringLiteral("scrollOutput"));
  scrollOutput->setWidgetResizable(true);
  // The answer scrolls in its own view, and its content follows the width: this container only
  // holds it, and never scrolls sideways.
  scrollOutput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scrollOutput->setFrameShape(QFrame::NoFrame);
  // Given to the scroll area while still empty: it measures what it is given at once, and the
  // measure of the filled content would be thrown away when the window lays itself out.
  auto* outputContainer = new QWidget;
  scrollOutput->setWidget(outputContainer);
  auto* containerLayout = new QVBoxLayout(outputContainer);
  containerLayout->setContentsMargins(0, 0, 0, 0);
  containerLayout->addWidget(clearButtonContainer);
  containerLayout->addWidget(outputText, 1);
}

} // namespace

void setWindowContent(QMainWindow* window, QWidget* content) {
  QWidget* previous = window->centralWidget();
  if (previous == content) {
    window->setCentralWidget(content);
    return;
  }
  if (previous != nullptr) {
    window->takeCentralWidget();
    previous->hide();
    previous->deleteLater();
  }
  window->setCentralWidget(content);
}

void buildMainUserInterface(QMainWindow* window) {
  buildMainMenu(window);

  window->resize(600, 500);
  // Resizable, down to the size at which every control is still whole.
  window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Each container goes into the window before it is filled: a widget that changes parent has
  // its whole subtree told of a new palette and font, here every widget once more for each level
  // built apart.
  auto* mainContent = new QWidget;
  mainContent->setObjectName(QStringLiteral("mainContent"));
  setWindowContent(window, mainContent);

  auto* mainLayout = new QVBoxLayout(mainContent);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);

  auto* topContent = new QWidget;
  mainLayout->addWidget(topContent);
  auto* topLayout = ui::verticalBox(ui::kCompactPadding);
  topLayout->setContentsMargins(ui::kCompactPadding, ui::kCompactPadding, ui::kCompactPadding, 0);
  topContent->setLayout(topLayout);
  topLayout->addWidget(buildTitleCard());
  topLayout->addWidget(buildButtonRow(window));

  buildOutputArea(mainLayout);
  mainLayout->addWidget(buildQuestionInput(button("Send", "mailSend", ui::Importance::High)));

  ui::resizeToFit(window, {800, 700});
  mainContent->resize(500, 400);
}

void showWelcome() {
  renderOutput(toQString(shell_texts::kSecondWelcome));
}

void showShortcuts(QWidget* window) {
  std::string markdown(shell_texts::kShortcutsHeading);
  for (const shell_texts::WindowKey& key : shell_texts::kWindowKeys) {
    markdown +=
        fillTemplate(shell_texts::kShortcutLine, {std::string(key.keys), std::string(key.action)});
  }
  for (const auto& [action, name] : {std::pair{CaptureAction::SelectArea, "Select Area"},
                                     std::pair{CaptureAction::FullScreen, "Full Screen"}}) {
    // On Wayland, the keys the desktop's portal reports: outside text, shown as written.
    const QString keys = keysInForce(action);
    if (!keys.isEmpty()) {
      markdown += fillTemplate(shell_texts::kShortcutLine,
                               {formatting::escapeMarkdown(keys.toStdString()),
                                fillTemplate(shell_texts::kGlobalKeyAction, {name})});
    }
  }
  auto* view = qobject_cast<QTextEdit*>(createMarkdownView(toQString(markdown)));
  // Something to read, not to edit: no text cursor, and the focus on Close, so that Enter or
  // Escape closes it at once.
  view->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view->setFocusPolicy(Qt::NoFocus);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QDialog* dialog =
      showCustomDialog(window, QStringLiteral("Keyboard Shortcuts"), QStringLiteral("Close"), view);
  // Every key in sight at once, each on its own line: a list to glance at should not need
  // scrolling, and a key torn from what it does reads as two entries.
  fitDialogToText(dialog, view, TextWidth::LongestLine);
  if (auto* close = dialog->findChild<QPushButton*>(QStringLiteral("dismissButton"))) {
    close->setDefault(true);
    close->setFocus();
  }
}

void showAbout(QWidget* window) {
  showInformationDialog(window, QStringLiteral("About"),
                        toQString(fillTemplate(shell_texts::kAboutMessage, {cli::kVersion})));
}

} // namespace app
