#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>

#include "app/common/app_state.h"
#include "app_test_helpers.h"
#include "program_helpers.h"
#include "stealth/monitor_pool.h"
#include "support/ui_wait.h"

// Privacy features against a real X server with openbox and the real xdotool and xprop: first on
// the main window built in this process, then on the real program driven from outside.

using namespace testing_support;

namespace {

constexpr const char* kModel = "\"selected_model\": \"codellama:7b\"";

QString windowProperties(const QString& windowId) {
  return RunTool("xprop", {"-id", windowId, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"})
      .value_or(QString());
}

bool markedHidden(const QString& windowId) {
  const QString properties = windowProperties(windowId);
  return properties.contains("_NET_WM_WINDOW_TYPE_UTILITY") &&
         properties.contains("_NET_WM_STATE_SKIP_TASKBAR");
}

bool unmarked(const QString& windowId) {
  const QString properties = windowProperties(windowId);
  return !properties.isEmpty() && !properties.contains("_NET_WM_WINDOW_TYPE_UTILITY") &&
         !properties.contains("_NET_WM_STATE_SKIP_TASKBAR");
}

// The main window of this process, once xdotool finds it under its current title.
QString mappedWindow(QMainWindow* window) {
  const QString id = QString::number(window->winId());
  EXPECT_TRUE(WaitUntil([&] {
    return RunTool("xdotool", {"search", "--name", "^" + window->windowTitle() + "$"})
        .value_or(QString())
        .split('\n')
        .contains(id);
  }));
  return id;
}

// The switches answer from their worker: true once the panel starts with `heading`.
bool shows(const QString& heading) {
  return WaitUntil([&] { return OutputPlainText().startsWith(heading); }, std::chrono::seconds(15));
}

void choose(QMainWindow* window, const char* item) {
  QAction* action = FindMenuAction(window, "Settings", item);
  ASSERT_NE(action, nullptr) << item;
  action->trigger();
}

TEST(AdvancedStealth, MarksTheMainWindowForTheWindowManagerAndUnmarksIt) {
  RunningApp running(kModel);
  const QString id = mappedWindow(running.window());
  ASSERT_TRUE(unmarked(id)) << windowProperties(id).toStdString();

  choose(running.window(), "Advanced Stealth");
  EXPECT_TRUE(shows("🔒 MAXIMUM STEALTH ENABLED"));
  EXPECT_TRUE(markedHidden(id)) << windowProperties(id).toStdString();

  choose(running.window(), "Advanced Stealth");
  EXPECT_TRUE(shows("🔓 Advanced Stealth DISABLED"));
  EXPECT_TRUE(unmarked(id)) << windowProperties(id).toStdString();
  stealth::StopAllMonitors();
}

// Disguised as "Terminal", the window is still marked: it is known by its id, not its title.
// Before, the search by title found nothing and the panel claimed success all the same.
TEST(AdvancedStealth, InPrivacyModeTheWindowIsMarkedAndKeptMarked) {
  RunningApp running(kModel);
  choose(running.window(), "Privacy Mode");
  const QString id = mappedWindow(running.window());
  EXPECT_EQ(running.window()->windowTitle(), "Terminal");

  choose(running.window(), "Advanced Stealth");
  ASSERT_TRUE(shows("🔒 MAXIMUM STEALTH ENABLED"));
  EXPECT_TRUE(markedHidden(id)) << windowProperties(id).toStdString();
  EXPECT_TRUE(OutputPlainText().contains(
      "Screen sharing tools can still capture the Tarnwhistle window on X11."));

  // Something takes the marks off: within the re-application interval they are back.
  RunTool("xprop", {"-id", id, "-remove", "_NET_WM_WINDOW_TYPE"});
  ASSERT_TRUE(WaitUntil([&] { return !markedHidden(id); }));
  EXPECT_TRUE(WaitUntil([&] { return markedHidden(id); }, std::chrono::seconds(8)))
      << windowProperties(id).toStdString();

  choose(running.window(), "Advanced Stealth");
  EXPECT_TRUE(shows("🔓 Advanced Stealth DISABLED"));
  EXPECT_TRUE(unmarked(id)) << windowProperties(id).toStdString();
  // Off means off: the re-application stops with it.
  QTest::qWait(6000);
  EXPECT_TRUE(unmarked(id)) << windowProperties(id).toStdString();
  stealth::StopAllMonitors();
}

TEST(AdvancedStealth, WithoutXpropTheEnablingFailsAndTheNextSwitchDisables) {
  RunningApp running(kModel);
  const QString id = mappedWindow(running.window());
  {
    // The switch runs on a worker: the tools stay away until it has answered.
    const testing_support::ToolDirectory tools(testing_support::ToolDirectory::Path::Only);
    choose(running.window(), "Advanced Stealth");
    ASSERT_TRUE(shows("❌ Stealth Enable Failed"));
  }
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## ❌ Stealth Enable Failed\n\n**Error:** xprop is not installed "
                              "(package x11-utils), so the window cannot be marked\n\nThis "
                              "feature requires system permissions."));
  EXPECT_TRUE(unmarked(id));

  choose(running.window(), "Advanced Stealth");
  EXPECT_TRUE(shows("🔓 Advanced Stealth DISABLED"));
  EXPECT_TRUE(unmarked(id));
  EXPECT_EQ(stealth::RunningMonitorCount(), 0) << "a failed enabling starts no monitors";
}

// --- The real program, driven with the keyboard through its Settings menu. ---

// The Settings menu's items in order, separators left out (keyboard navigation skips them).
const QStringList kSettingsItems = {"Browse for Model", "Select Model",       "Toggle OCR Mode",
                                    "OCR Language...",  "Stream Answers",     "Model Server...",
                                    "Code Formatting",  "Screen Permissions", "Window Transparency",
                                    "Privacy Mode",     "Advanced Stealth",   "Zoom Protection"};

void chooseInProgram(const QString& windowId, const QString& item) {
  RunTool("xdotool", {"windowactivate", "--sync", windowId});
  // Open "File", move right to "Settings" (its first item is then current) and walk down.
  RunTool("xdotool", {"mousemove", "--window", windowId, "10", "10", "click", "1"});
  QStringList keys = {"key", "--delay", "80", "Right"};
  for (int i = 0; i < kSettingsItems.indexOf(item); ++i) {
    keys << "Down";
  }
  keys << "Return";
  RunTool("xdotool", keys);
}

bool titled(const QString& windowId, const QString& title) {
  return RunTool("xdotool", {"getwindowname", windowId}) == title;
}

// Threads of the process by name.
int threadsNamed(const QString& pid, const QString& name) {
  int count = 0;
  const QString tasks = "/proc/" + pid + "/task";
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks + "/" + task + "/comm");
    if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name) {
      ++count;
    }
  }
  return count;
}

TEST(RealProgram, PrivacyAndStealthEndToEnd) {
  RealProgram program;
  program.writeSettings(R"({"setup_completed": true, "privacy_mode": true, )" +
                        std::string(kModel) + "}");
  WriteFakeOllama(program.toolDirectory());
  program.start();

  // Stored privacy mode: disguised title, normal size.
  const auto window = program.waitForWindow("Terminal");
  ASSERT_TRUE(window) << program.standardOutput().toStdString();
  EXPECT_EQ(program.windowSize(*window), (std::pair{800, 700}));
  const auto pid = RunTool("xdotool", {"getwindowpid", *window});
  ASSERT_TRUE(pid);

  chooseInProgram(*window, "Privacy Mode");
  ASSERT_TRUE(WaitUntil([&] { return titled(*window, "Tarnwhistle"); }));
  EXPECT_TRUE(WaitUntil([&] { return program.windowSize(*window) == std::pair{900, 700}; }));
  chooseInProgram(*window, "Privacy Mode");
  ASSERT_TRUE(WaitUntil([&] { return titled(*window, "Terminal"); }));
  // Disguised as the small window it poses as: the controls take their compact layout.
  EXPECT_TRUE(WaitUntil([&] {
    return program.windowSize(*window) == std::pair{400, 300};
  })) << program.windowSize(*window).value_or(std::pair{0, 0}).first
      << "x" << program.windowSize(*window).value_or(std::pair{0, 0}).second;

  // In privacy mode, three enablings with two disablings between: the window is marked and
  // unmarked whatever its title, and six monitors run.
  for (int round = 1; round <= 3; ++round) {
    chooseInProgram(*window, "Advanced Stealth");
    EXPECT_TRUE(WaitUntil([&] { return markedHidden(*window); })) << round;
    EXPECT_TRUE(WaitUntil([&] {
      return threadsNamed(*pid, "browser-monitor") == round &&
             threadsNamed(*pid, "zoom-monitor") == round;
    })) << round;
    if (round < 3) {
      chooseInProgram(*window, "Advanced Stealth");
      EXPECT_TRUE(WaitUntil([&] { return unmarked(*window); })) << round;
    }
  }
  EXPECT_EQ(
      program.standardOutput().count("🛡️ Enabling maximum screen capture protection...\n"), 3);

  // The sleeping monitors do not hold the process: closing the window ends it at once.
  RunTool("xdotool", {"windowactivate", "--sync", *window, "key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(program.waitForExit(5000), 0);
}

} // namespace
