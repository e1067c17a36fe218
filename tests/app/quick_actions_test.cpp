/*
 * Clicks the language buttons of a running app and checks that three things agree: the stored
 * selection, the look of the buttons and the lines written to standard output. Each test builds a
 * RunningApp first, because the helpers reach the buttons and the selection through the global
 * app::state(). Clicks go through pressAll where the output matters and through press where it
 * does not; expectOn and expectOff then compare what lookOf reads from a button.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "app/common/app_state.h"
#include "app/shell/quick_actions.h"
#include "app_test_helpers.h"
#include "support/stdout_capture.h"
#include "ui/button_importance.h"

using namespace testing_support;

namespace {

struct ButtonLook {
  QString text;
  ui::Importance importance;
};

ButtonLook lookOf(const std::string& language) {
  QPushButton* button = app::state().actionButtons.at(language);
  return {button->text(), ui::buttonImportance(button)};
}

std::vector<std::string> selection() {
  return app::state().read(&app::SharedFields::selectedActions);
}

void press(const std::string& language) {
  QTest::mouseClick(app::state().actionButtons.at(language), Qt::LeftButton);
}

// Presses the buttons in order and returns what they wrote to standard output.
std::string pressAll(const std::vector<std::string>& languages) {
  // The capture opens just before the first click, so what RunningApp printed while starting stays
  // out of the compared text.
  StdoutCapture output;
  for (const std::string& language : languages) {
    press(language);
  }
  return output.stop();
}

void expectOff(const std::string& language, const QString& text) {
  const ButtonLook look = lookOf(language);
  EXPECT_EQ(look.text, text) << language;
  EXPECT_EQ(look.importance, ui::Importance::Low) << language;
}

void expectOn(const std::string& language, const QString& text) {
  const ButtonLook look = lookOf(language);
  EXPECT_EQ(look.text, text) << language;
  EXPECT_EQ(look.importance, ui::Importance::High) << language;
}

} // namespace

TEST(QuickActions, ChoosingAnotherLanguageReplacesTheSelection) {
  RunningApp running;
  // Replacing a selection is logged only as the new choice: no "Deselected: Python" line comes
  // between the two presses.
  EXPECT_EQ(pressAll({"Python", "JavaScript"}),
            "DEBUG: toggleAction called with action: Python\n"
            "Selected: Python\n"
            "DEBUG: toggleAction called with action: JavaScript\n"
            "Selected: JavaScript\n");
  EXPECT_EQ(selection(), std::vector<std::string>{"JavaScript"});
  expectOff("Python", "🐍 Python");
  expectOn("JavaScript", "✅ 🟨 JavaScript");
  expectOff("C", "⚙️ C");

  EXPECT_EQ(pressAll({"C"}), "DEBUG: toggleAction called with action: C\nSelected: C\n");
  EXPECT_EQ(selection(), std::vector<std::string>{"C"});
  expectOn("C", "✅ ⚙️ C");
  expectOff("JavaScript", "🟨 JavaScript");
}

TEST(QuickActions, PressingTheSelectedLanguageClearsIt) {
  RunningApp running;
  // The second press finds Python already selected and empties the list instead of adding the name
  // again.
  EXPECT_EQ(pressAll({"Python", "Python"}), "DEBUG: toggleAction called with action: Python\n"
                                            "Selected: Python\n"
                                            "DEBUG: toggleAction called with action: Python\n"
                                            "Deselected: Python\n");
  EXPECT_TRUE(selection().empty());
  expectOff("Python", "🐍 Python");
  expectOff("JavaScript", "🟨 JavaScript");
  expectOff("C", "⚙️ C");
}

TEST(QuickActions, SelectionSurvivesClearOutput) {
  RunningApp running;
  press("C");
  FindMenuAction(running.window(), "Settings", "Clear Output")->trigger();
  EXPECT_EQ(selection(), std::vector<std::string>{"C"});
  expectOn("C", "✅ ⚙️ C");
}

TEST(QuickActions, UnknownNameChangesNothing) {
  RunningApp running;
  press("Python");
  // "python" differs from a real button's name only in case, so the lookup has to be
  // case-sensitive. toggleAction is called directly because press needs an existing button to
  // click.
  for (const std::string name : {"Rust", "python", ""}) {
    StdoutCapture output;
    app::toggleAction(name);
    EXPECT_EQ(output.stop(), "DEBUG: toggleAction called with action: " + name +
                                 "\nDEBUG: Button not found for action: " + name + "\n");
  }
  EXPECT_EQ(selection(), std::vector<std::string>{"Python"});
  expectOn("Python", "✅ 🐍 Python");
}

TEST(QuickActions, StrayEntriesFromElsewhereAreClearedByAPress) {
  // The list only ever holds one name, but a reader must never see two languages even if
  // something left an extra entry behind.
  RunningApp running;
  // Written straight into the state, since clicks keep at most one name. Python stands there twice
  // so that removing only its first match would leave one behind and fail the check.
  app::state().write(&app::SharedFields::selectedActions,
                     std::vector<std::string>{"Python", "C", "Python"});
  press("JavaScript");
  EXPECT_EQ(selection(), std::vector<std::string>{"JavaScript"});
}
