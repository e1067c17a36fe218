// The Global Shortcuts dialog of the shipped program, as a screen reader reaches it over AT-SPI:
// opened from its menu item, each row's state read, and a key cleared with "Clear".

#include <gtest/gtest.h>

#include <QDir>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

using namespace testing_support;

namespace {

TEST(GlobalShortcutsProgram, TheDialogReadsAndClearsItsKeysOverAtSpi) {
  // The accessibility bus starts on first use; a program only registers with a running one.
  RunAtspiDriver({"pids", "warm-up"});
  ScopedEnv accessibility{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  RealProgram program;
  program.writeSettings(R"({"setup_completed": true, "selected_model": "llava:7b"})");
  WriteFakeOllama(program.toolDirectory());
  program.start();
  ASSERT_TRUE(program.waitForWindow("Tarnwhistle")) << program.standardError().toStdString();
  const qint64 pid = program.processId();

  int pressed = -1;
  RunAtspiDriver({"press", QString::number(pid), "Global Shortcuts...", "menu item"}, &pressed);
  EXPECT_EQ(pressed, 0);
  ASSERT_TRUE(program.waitForWindow("Global Shortcuts"));
  for (const QString& name : {QStringLiteral("Select Area"), QStringLiteral("Full Screen")}) {
    EXPECT_TRUE(control(pid, "label", name)) << name.toStdString();
  }
  EXPECT_TRUE(control(pid, "label", "Works in every program"));
  ASSERT_TRUE(control(pid, "push button", "Clear"));

  // The first "Clear" is Select Area's.
  RunAtspiDriver({"press", QString::number(pid), "Clear"}, &pressed);
  EXPECT_EQ(pressed, 0);
  const std::string preferences = program.home().toStdString() + "/.tarnwhistle/preferences.json";
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFileOrEmpty(preferences).find("\"select_area_shortcut\": \"\"") != std::string::npos;
  }));
  EXPECT_TRUE(control(pid, "label", "No key"));
  EXPECT_NE(ReadFileOrEmpty(preferences).find("\"full_screen_shortcut\": \"Meta+Shift+F\""),
            std::string::npos);
}

} // namespace
