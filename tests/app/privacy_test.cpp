#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <cstdlib>
#include <memory>

#include "app/privacy/privacy.h"
#include "app/shell/app_state.h"
#include "app_test_helpers.h"
#include "config/settings.h"
#include "stealth/monitor_pool.h"
#include "stealth/protection.h"
#include "support/scoped_env.h"
#include "support/stdout_capture.h"
#include "support/ui_wait.h"

using namespace testing_support;

namespace {

constexpr const char* kModel = "\"selected_model\": \"codellama:7b\"";

const QString kPrivacyEnabled = QStringLiteral(
    "## 🔒 Privacy Mode ENABLED\n\t\t\n**Screen Sharing Protection Active:**\n- Window disguised "
    "as \"Terminal\"\n- Reduced window size\n- Increased transparency\n- Minimized screen "
    "sharing footprint\n\n**Tips for Maximum Privacy:**\n- Position window away from main "
    "content\n- Use transparency to blend with background  \n- Minimize when not in use\n- Keep "
    "window small during video calls");
const QString kPrivacyDisabled = QStringLiteral(
    "## 🔓 Privacy Mode DISABLED\n\n**Normal Mode Active:**\n- Full \"Tarnwhistle\" "
    "branding\n- Standard window size\n- Full opacity\n- Normal visibility\n\nReady for regular "
    "use!");
const QString kStealthEnabled = QStringLiteral(
    "## 🔒 MAXIMUM STEALTH ENABLED\n\n**Platform Protection:** ⚠️ Linux: X11 properties "
    "(limited "
    "support)\n\n**🛡️ Active Protection:**\n- ✅ Chrome/Meet screen capture BLOCKED\n- ✅ "
    "Zoom "
    "screen sharing BLOCKED  \n- ✅ Teams screen capture BLOCKED\n- ✅ Native window hiding from "
    "capture APIs\n- ✅ DOM manipulation protection\n- ✅ Continuous re-injection every 5 "
    "seconds\n\n**🎯 This is designed specifically for:**\n- Google Meet\n- Zoom calls  \n- "
    "Microsoft Teams\n- Any browser-based screen sharing\n\n**⚠️ IMPORTANT:** Tarnwhistle "
    "should "
    "now be invisible to screen sharing tools. Test carefully!");
const QString kStealthDisabled = QStringLiteral(
    "## 🔓 Advanced Stealth DISABLED\n\n**Platform:** linux\n**Status:** Normal visibility "
    "mode\n**Screen Sharing:** App now visible to all applications\n\nRegular privacy mode is "
    "still available in Settings.");

void choose(QMainWindow* window, const char* item) {
  QAction* action = FindMenuAction(window, "Settings", item);
  ASSERT_NE(action, nullptr) << item;
  action->trigger();
}

TEST(PrivacyMode, DisguisesAndRestoresTheWindowWithoutTouchingTheSettingsFile) {
  RunningApp running(kModel);
  QMainWindow* window = running.window();
  const std::string settingsBefore = ReadFileOrEmpty(running.home().configPath());

  choose(window, "Privacy Mode");
  EXPECT_TRUE(app::state().privacyMode);
  EXPECT_EQ(window->windowTitle(), "Terminal");
  EXPECT_EQ(window->size(), QSize(400, 300));
  EXPECT_EQ(window->minimumSize(), QSize(0, 0)) << "stays resizable";
  EXPECT_EQ(window->windowOpacity(), 1.0);
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyEnabled));

  choose(window, "Privacy Mode");
  EXPECT_FALSE(app::state().privacyMode);
  EXPECT_EQ(window->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(window->size(), QSize(900, 700)) << "not back to the start-up size";
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyDisabled));
  EXPECT_TRUE(app::state().showingWelcomeText) << "reports leave the welcome state alone";

  EXPECT_EQ(ReadFileOrEmpty(running.home().configPath()), settingsBefore);
}

TEST(PrivacyMode, StoredPrivacyTitlesTheWindowTerminalAtItsNormalSize) {
  RunningApp running(std::string(kModel) + ", \"privacy_mode\": true");
  EXPECT_EQ(running.window()->windowTitle(), "Terminal");
  EXPECT_EQ(running.window()->size(), QSize(800, 700));

  choose(running.window(), "Privacy Mode"); // the first toggle turns it off
  EXPECT_EQ(running.window()->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyDisabled));
}

// Without an X display the scripts find no window and succeed; the switch still alternates and
// each enabling starts its two monitors.
TEST(AdvancedStealth, AlternatesAndStartsTwoMonitorsPerEnabling) {
  RunningApp running(kModel);
  stealth::StopAllMonitors();
  for (int round = 1; round <= 3; ++round) {
    StdoutCapture output;
    choose(running.window(), "Advanced Stealth");
    EXPECT_EQ(output.stop(), "🛡️ Enabling maximum screen capture protection...\n");
    EXPECT_TRUE(app::state().stealthManager->IsActive());
    EXPECT_EQ(OutputPlainText(), RenderedPlainText(kStealthEnabled));
    EXPECT_EQ(stealth::RunningMonitorCount(), 2 * round);
    if (round < 3) {
      choose(running.window(), "Advanced Stealth");
      EXPECT_FALSE(app::state().stealthManager->IsActive());
      EXPECT_EQ(OutputPlainText(), RenderedPlainText(kStealthDisabled));
      EXPECT_EQ(stealth::RunningMonitorCount(), 2 * round) << "disabling leaves them running";
    }
  }
  stealth::StopAllMonitors();
}

TEST(AdvancedStealth, AFailedEnablingIsReportedAndTheNextSwitchDisables) {
  RunningApp running(kModel);
  {
    const testing_support::ToolDirectory empty(testing_support::ToolDirectory::Path::Only);
    choose(running.window(), "Advanced Stealth"); // no bash at all
  }
  const QString shown = OutputPlainText();
  EXPECT_TRUE(shown.startsWith("❌ Stealth Enable Failed\nError: ")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("\nThis feature requires system permissions.")) << shown.toStdString();
  EXPECT_GT(shown.size(), RenderedPlainText("## ❌ Stealth Enable Failed\n\n**Error:** \n\nThis "
                                            "feature requires system permissions.")
                              .size())
      << "the error names the cause";
  EXPECT_TRUE(app::state().stealthManager->IsActive());

  choose(running.window(), "Advanced Stealth");
  EXPECT_FALSE(app::state().stealthManager->IsActive());
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kStealthDisabled));
}

// The stored flag alternates at each successful switch and survives a restart (a fresh load of
// the settings file). Where a Zoom launcher exists it is run with the client's name.
TEST(ZoomProtection, AlternatesTheStoredFlagAcrossRestarts) {
  RunningApp running(kModel);
  const testing_support::ToolDirectory tools;
  tools.addScript("open", "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\n");

  choose(running.window(), "Zoom Protection");
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## 🔔 Zoom Protection ENABLED\n\nZoom protection is active. Zoom has "
                              "been launched and is under protection."));
  EXPECT_TRUE(config::LoadSettings().ZoomProtection);
  EXPECT_EQ(ReadFileOrEmpty(tools.filePath("open.calls").toStdString()), "-a zoom.us\n");

  app::state().appSettings = std::make_shared<config::Settings>(config::LoadSettings());
  choose(running.window(), "Zoom Protection");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText("## 🔕 Zoom Protection DISABLED\n\nZoom "
                                                 "protection has been turned off."));
  EXPECT_FALSE(config::LoadSettings().ZoomProtection);
  EXPECT_TRUE(config::LoadSettings().SetupCompleted) << "the rest of the record is kept";

  // No launcher at all (as on a plain Linux desktop): still enabled and stored.
  QFile::remove(tools.filePath("open"));
  app::state().appSettings = std::make_shared<config::Settings>(config::LoadSettings());
  choose(running.window(), "Zoom Protection");
  EXPECT_TRUE(config::LoadSettings().ZoomProtection);
}

// A probe that finds Zoom but cannot mark it reports the error and stores nothing.
TEST(ZoomProtection, AFailedProbeLeavesTheFlagUnchanged) {
  RunningApp running(kModel);
  const testing_support::ToolDirectory tools;
  tools.addScript(
      "osascript",
      "#!/bin/sh\ncase \"$2\" in *zoom_running*) echo zoom_running ;; *) exit 3 ;; esac\n");
  tools.addScript("open", "#!/bin/sh\ntouch \"$0.ran\"\n");
  const std::string settingsBefore = ReadFileOrEmpty(running.home().configPath());

  choose(running.window(), "Zoom Protection");
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## ❌ Zoom Protection Failed\n\n**Error:** exit status 3"));
  EXPECT_FALSE(app::state().appSettings->ZoomProtection);
  EXPECT_EQ(ReadFileOrEmpty(running.home().configPath()), settingsBefore);
  EXPECT_FALSE(QFile::exists(tools.filePath("open.ran")));
}

TEST(ScreenPermissions, ShowsTheLinuxHelp) {
  RunningApp running(kModel);
  choose(running.window(), "Screen Permissions");
  QWidget* dialog = FindTopLevel("Screen Capture Permissions");
  ASSERT_NE(dialog, nullptr);
  auto* text = dialog->findChild<QTextBrowser*>();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(
      text->toPlainText(),
      RenderedPlainText(
          "## 🔒 Linux Permissions\n\n**Screenshot Requirements:**\n\n**For X11:**\n- Usually "
          "works out of the box\n- May need: `sudo apt install scrot` or "
          "`xfce4-screenshooter`\n\n**For Wayland:**\n- May need additional setup\n- Try: `sudo "
          "apt install gnome-screenshot`\n\n**If permission denied:**\n- Check if running in "
          "sandboxed environment (Flatpak/Snap)\n- Grant necessary permissions to the app"));
  QTest::mouseClick(FindButton(dialog, "Close"), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Screen Capture Permissions") == nullptr; }));
}

} // namespace
