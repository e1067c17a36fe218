/*
 * Runs the program, opens its code formatting dialog from the menu and checks what the user would
 * see: the starting choices, the sample preview, the notices that follow a change, and the copy
 * buttons on the answer panel. Free helpers find widgets, click them and read message boxes, while
 * the fixture owns the running program and opens the dialog. Queued calls are drained after input
 * so that deferred work has run before results are read. The "Copy Buttons" choice outlives the
 * dialog within a run, so the order of clicks decides what a later opening must show. The last
 * test uses no window and calls the formatter from a worker thread.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <thread>

#include "app/capture/analysis.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app_test_helpers.h"
#include "support/ui_wait.h"

using testing_support::DrainQueuedCalls;
using testing_support::FindMenuAction;
using testing_support::FindTopLevel;
using testing_support::RunningApp;

namespace {

const QString kDialogTitle = QStringLiteral("Code Formatting Settings");

QList<QMessageBox*> visibleNotices() {
  QList<QMessageBox*> notices;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Qt also lists hidden top-level widgets, so a dismissed box that still exists must be
    // filtered out by visibility.
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
      notices.append(box);
    }
  }
  return notices;
}

// The one notice on screen, dismissed with its "OK" button; "<none>" or "<several>" otherwise.
std::string takeNotice() {
  // A notice may be opened by a queued call, so the queue is run before counting.
  DrainQueuedCalls();
  const QList<QMessageBox*> notices = visibleNotices();
  if (notices.size() != 1) {
    // With several notices none is dismissed; they stay on screen for the following call too.
    return notices.empty() ? "<none>" : "<several>";
  }
  // The text is copied before the click, since dismissing the box may destroy it.
  const std::string seen =
      (notices.front()->windowTitle() + " | " + notices.front()->text()).toStdString();
  QTest::mouseClick(notices.front()->button(QMessageBox::Ok), Qt::LeftButton);
  DrainQueuedCalls();
  return seen;
}

QCheckBox* checkBox(QWidget* dialog, const QString& text) {
  // Searches nested children as well and needs the whole label to match, case included; callers
  // get null when nothing does.
  for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
    if (box->text() == text) {
      return box;
    }
  }
  return nullptr;
}

// A click on the box itself, where a user aims, rather than the middle of a stretched widget.
void clickCheckBox(QCheckBox* box) {
  QStyleOptionButton option;
  // The style places the indicator from the option's rectangle and state, so these are taken from
  // the live box. The result is in the box's own coordinates, which mouseClick expects. In a box
  // stretched to 400 pixels the default click would land at x = 200, possibly past the label, and
  // toggle nothing.
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

class CodeFormattingDialog : public testing::Test {
protected:
  // Opened the way the user opens it: Settings > Code Formatting.
  QWidget* open() {
    QAction* item = FindMenuAction(running_.window(), "Settings", "Code Formatting");
    // ASSERT_NE can't be used in a function that returns a value, so a missing item is recorded
    // here and callers assert on the returned dialog.
    EXPECT_NE(item, nullptr);
    if (item != nullptr) {
      item->trigger();
    }
    DrainQueuedCalls();
    return FindTopLevel(kDialogTitle);
  }

  // `copyButtons`: the one choice kept for the run once the user has made it.
  void expectDefaults(QWidget* dialog, bool copyButtons = true) {
    auto* selector = dialog->findChild<QComboBox*>();
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->currentText(), "Single Column");
    QStringList labels;
    for (int i = 0; i < selector->count(); ++i) {
      labels << selector->itemText(i);
    }
    EXPECT_EQ(labels, QStringList({"Single Column", "Split View", "Tabbed", "Collapsible"}));
    for (const char* text : {"Dark Theme", "Line Numbers", "Copy Buttons", "Export Buttons"}) {
      QCheckBox* box = checkBox(dialog, text);
      ASSERT_NE(box, nullptr) << text;
      // Only "Copy Buttons" is compared with the parameter; the other three must be ticked
      // whatever was chosen earlier.
      EXPECT_EQ(box->isChecked(), QString::fromUtf8(text) == "Copy Buttons" ? copyButtons : true)
          << text;
    }
    // Filling in the starting values must not count as a change and raise a notice.
    EXPECT_TRUE(visibleNotices().empty());
  }

  // GoogleTest builds a new fixture for each test, so this is constructed before the test body and
  // destroyed after it.
  RunningApp running_;
};

TEST_F(CodeFormattingDialog, OpensWithDefaultsAndTheFormattedSample) {
  QWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  expectDefaults(dialog);

  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    texts << label->text();
  }
  for (const char* text : {"🎨 Code Formatting Options", "Display Layout:", "Code Theme:",
                           "Display Features:", "🎨 Display Options", "📄 Preview"}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  }

  auto* view = dialog->findChild<QTextBrowser*>("formattingPreview");
  ASSERT_NE(view, nullptr);
  const QString shown = view->toPlainText();
  EXPECT_TRUE(shown.contains("Language: PYTHON | Lines: 9")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("1 │ def fibonacci(n):")));
  EXPECT_TRUE(shown.contains(QString::fromUtf8("9 │ print(f\"Fibonacci(10) = {result}\")")));
  // Proves numbering stops at 9. The "10" in "Fibonacci(10)" doesn't match, because a parenthesis
  // follows it rather than a space and bar.
  EXPECT_FALSE(shown.contains(QString::fromUtf8("10 │")));
  EXPECT_TRUE(shown.contains("This uses recursion to calculate fibonacci numbers."));
}

TEST_F(CodeFormattingDialog, EachChangeShowsItsNoticeAndReopeningStartsOver) {
  QWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  const QPalette paletteBefore = QApplication::palette();

  auto* selector = dialog->findChild<QComboBox*>();
  ASSERT_NE(selector, nullptr);
  // These are the letters T, a and b, not the Tab key; only "Tabbed" among the four items starts
  // with them.
  QTest::keyClicks(selector, "Tab"); // typing in a closed selector picks the matching item
  EXPECT_EQ(selector->currentText(), "Tabbed");
  EXPECT_EQ(takeNotice(),
            "Layout Changed | Layout mode updated! Changes will apply to new AI responses.");

  QCheckBox* dark = checkBox(dialog, "Dark Theme");
  clickCheckBox(dark);
  EXPECT_FALSE(dark->isChecked());
  EXPECT_EQ(takeNotice(), "Theme Changed | Light theme enabled for code blocks.");
  clickCheckBox(dark);
  EXPECT_EQ(takeNotice(), "Theme Changed | Dark theme enabled for code blocks.");
  // The code theme is the dialog's own choice: the program's palette stays as it was.
  EXPECT_EQ(QApplication::palette(), paletteBefore);

  for (const char* feature : {"Line Numbers", "Copy Buttons", "Export Buttons"}) {
    // This leaves "Copy Buttons" unticked, which the check after reopening relies on.
    clickCheckBox(checkBox(dialog, feature));
    EXPECT_FALSE(checkBox(dialog, feature)->isChecked()) << feature;
    EXPECT_EQ(takeNotice(), "<none>") << feature;
  }

  // One Close, and one scroll area (the preview's own view) with none inside another.
  int closes = 0;
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    closes += button->text() == QStringLiteral("Close") ? 1 : 0;
  }
  EXPECT_EQ(closes, 1);
  for (QAbstractScrollArea* area : dialog->findChildren<QAbstractScrollArea*>()) {
    // The walk ends because findChildren returns only descendants of the dialog, so climbing the
    // parents must reach it.
    for (QWidget* above = area->parentWidget(); above != dialog; above = above->parentWidget()) {
      EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(above), nullptr)
          << area->metaObject()->className() << " inside " << above->metaObject()->className();
    }
  }

  // Closing confirms that the choices apply.
  QPushButton* dismiss = dialog->findChild<QPushButton*>("dismissButton");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->text(), "Close");
  QTest::mouseClick(dismiss, Qt::LeftButton);
  DrainQueuedCalls();
  EXPECT_EQ(FindTopLevel(kDialogTitle), nullptr);
  EXPECT_EQ(takeNotice(), "Settings Saved | Formatting preferences have been applied!");

  QWidget* reopened = open();
  ASSERT_NE(reopened, nullptr);
  // The layout and the other unticked boxes are back at their defaults; only the copy choice is
  // carried over.
  expectDefaults(reopened, /*copyButtons=*/false);
}

// The names of the "Copy" controls on the answer panel's code blocks.
QStringList panelCopyButtons() {
  QStringList names;
  for (QAbstractButton* button :
       app::state().outputText->viewport()->findChildren<QAbstractButton*>()) {
    names << button->text();
  }
  return names;
}

// "Copy Buttons" rules the panel's code blocks at once, for what is shown and what comes next,
// and the dialog opened again shows the choice in force.
TEST_F(CodeFormattingDialog, CopyButtonsRuleTheAnswerPanelForTheRun) {
  const auto show = [](const QString& markdown) {
    app::updateOutputContent(markdown);
    const QString wanted = testing_support::RenderedPlainText(markdown);
    // Rendering may finish after the update call returns, so this waits up to ten seconds for the
    // panel's text to equal the expected plain text.
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return app::state().outputText->toPlainText() == wanted; },
                                   std::chrono::seconds(10)));
    DrainQueuedCalls();
  };
  show(QStringLiteral("Intro\n\n```python\nprint(1)\n```\n\nThen:\n\n```sh\nls\n```\n"));
  EXPECT_EQ(panelCopyButtons(), QStringList({"Copy", "Copy"}));

  struct Step {
    bool ticked;
    QStringList expected;
  };
  // The box starts ticked, so one click per step gives off, on, off. Each opening must therefore
  // show the opposite of the step's target, which proves the previous choice was kept. The answer
  // isn't sent again, so its existing blocks must lose and regain their buttons.
  for (const Step& step : {Step{false, {}}, Step{true, {"Copy", "Copy"}}, Step{false, {}}}) {
    QWidget* dialog = open();
    ASSERT_NE(dialog, nullptr);
    QCheckBox* box = checkBox(dialog, "Copy Buttons");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->isChecked(), !step.ticked) << "the choice in force";
    clickCheckBox(box);
    ASSERT_EQ(box->isChecked(), step.ticked);
    DrainQueuedCalls();
    EXPECT_EQ(panelCopyButtons(), step.expected) << "while the dialog is open";
    dialog->close();
    DrainQueuedCalls();
    // Clears the notice raised by closing, so it isn't left over for the next opening; its text is
    // checked in another test.
    takeNotice();
  }

  // Unticked, a new answer's code comes without one too; ticked again, it gets its own.
  show(QStringLiteral("```cpp\nint x;\n```\n"));
  EXPECT_TRUE(panelCopyButtons().isEmpty());
  QWidget* dialog = open();
  ASSERT_NE(dialog, nullptr);
  clickCheckBox(checkBox(dialog, "Copy Buttons"));
  DrainQueuedCalls();
  EXPECT_EQ(panelCopyButtons(), QStringList({"Copy"}));
}

TEST(FormatCodeResponse, FormatsFromAnyThreadWithoutTheWindow) {
  std::string formatted;
  std::thread worker([&] { formatted = app::formatCodeResponse("```go\nx := 1\n```"); });
  // Joining first makes the worker's write to the string complete and visible before it is read
  // here.
  worker.join();
  // The language is upper-cased in the summary but kept as "go" on the fence, and the single code
  // line gains the prefix "1 │ ".
  EXPECT_EQ(formatted,
            "# 🤖 AI Solution\n\n## 📄 Solution\n\n**Language:** GO | **Lines:** 1\n\n"
            "```go\n1 │ x := 1\n```\n\n");
}

} // namespace
