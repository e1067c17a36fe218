/*
 * Drives the main window in this process through its Settings menu and checks what follows: title,
 * size, panel text, shared application state and the settings file. A test builds a RunningApp
 * from a JSON fragment, triggers a menu action and compares the result. Outside programs such as
 * xprop, open and osascript are stood in for by shell scripts in a ToolDirectory, or kept out of
 * reach by it. Switches that run such programs answer later, so their tests wait for the panel
 * before asserting, while privacy mode is checked as soon as the action returns.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/privacy/privacy.h"
#include "app/privacy/stealth_switch.h"
#include "app_test_helpers.h"
#include "config/settings.h"
#include "stealth/monitor_pool.h"
#include "stealth/protection.h"
#include "support/scoped_env.h"
#include "support/stdout_capture.h"
#include "support/ui_wait.h"

using namespace testing_support;

namespace {

// Members of a JSON object without the braces, so a test can append more, such as `,
// "privacy_mode": true`.
constexpr const char* kModel = "\"selected_model\": \"codellama:7b\"";

// Markdown source, not what the panel shows: comparisons pass it through RenderedPlainText, since
// the `##` and `**` marks are gone once rendered.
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
const QString kStealthDisabled = QStringLiteral(
    "## 🔓 Advanced Stealth DISABLED\n\n**Platform:** linux\n**Status:** Normal visibility "
    "mode\n**Screen Sharing:** App now visible to all applications\n\nRegular privacy mode is "
    "still available in Settings.");

// ASSERT_NE needs a function returning void and leaves only this helper: when the item is missing
// the test is marked failed, but its caller carries on.
void choose(QMainWindow* window, const char* item) {
  QAction* action = FindMenuAction(window, "Settings", item);
  ASSERT_NE(action, nullptr) << item;
  action->trigger();
}

TEST(PrivacyMode, DisguisesAndRestoresTheWindowWithoutTouchingTheSettingsFile) {
  RunningApp running(kModel);
  QMainWindow* window = running.window();
  // Read after the start-up, so only what the two toggles write could make the comparison at the
  // end fail.
  const std::string settingsBefore = ReadFileOrEmpty(running.home().configPath());

  choose(window, "Privacy Mode");
  EXPECT_TRUE(app::state().privacyMode);
  EXPECT_EQ(window->windowTitle(), "Terminal");
  // As small as asked: the controls' compact layout fits in it.
  EXPECT_EQ(window->size(), QSize(400, 300));
  // A minimum above 400 x 300 would keep Qt from shrinking the window that far.
  EXPECT_LE(window->minimumSize().width(), 400);
  EXPECT_LE(window->minimumSize().height(), 300);
  // Shortened buttons keep their full texts as their names and tool tips.
  for (const char* full : {"📸 Select Area", "🖥️ Full Screen", "🔄 Analyze Last",
                           "👻 Transparency", "🐍 Python", "🟨 JavaScript", "⚙️ C", "Send"}) {
    QAbstractButton* button = testing_support::FindButton(window, QString::fromUtf8(full));
    ASSERT_NE(button, nullptr) << full;
    EXPECT_TRUE(button->isVisible()) << full;
    // isVisible() stays true for a button cut off by the window's edge, so its whole rectangle is
    // checked in window coordinates. In a window 400 wide, a button at x = 350 with a width of 80
    // would reach 430 and fail.
    EXPECT_TRUE(window->rect().contains(QRect(button->mapTo(window, QPoint()), button->size())))
        << full;
    // Only a button whose text was shortened has to carry the tool tip; one that still shows its
    // full text may go without.
    if (button->text() != QString::fromUtf8(full)) {
      EXPECT_EQ(button->toolTip(), QString::fromUtf8(full));
    }
  }
  // QWIDGETSIZE_MAX is Qt's "no limit". Shrinking the window with a fixed size would have left the
  // maximum at 400 x 300.
  EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "stays resizable";
  EXPECT_EQ(window->windowOpacity(), 1.0);
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyEnabled));

  choose(window, "Privacy Mode");
  EXPECT_FALSE(app::state().privacyMode);
  EXPECT_EQ(window->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(window->size(), QSize(900, 700)) << "not back to the start-up size";
  // The compact layout must be undone as well: the button's own text is the full one again, not
  // just its name.
  EXPECT_EQ(testing_support::FindButton(window, QStringLiteral("📸 Select Area"))->text(),
            QStringLiteral("📸 Select Area"));
  EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("titleCard"))->isVisible());
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyDisabled));
  EXPECT_TRUE(app::state().showingWelcomeText) << "reports leave the welcome state alone";

  EXPECT_EQ(ReadFileOrEmpty(running.home().configPath()), settingsBefore);
}

// A stored flag changes the title at start-up but not the size: 800 x 700 here, against the 400 x
// 300 that switching the mode on in a running window gives.
TEST(PrivacyMode, StoredPrivacyTitlesTheWindowTerminalAtItsNormalSize) {
  RunningApp running(std::string(kModel) + ", \"privacy_mode\": true");
  EXPECT_EQ(running.window()->windowTitle(), "Terminal");
  EXPECT_EQ(running.window()->size(), QSize(800, 700));

  choose(running.window(), "Privacy Mode"); // the first toggle turns it off
  EXPECT_EQ(running.window()->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(kPrivacyDisabled));
}

// Without a way to mark the window (no xprop, or no X display to run it against) nothing is
// claimed: the panel names the cause, no monitor starts and nothing is re-applied. Before, the
// enabling reported "MAXIMUM STEALTH ENABLED" whatever had happened.
TEST(AdvancedStealth, WithoutAWindowSystemTheEnablingFailsWithItsCause) {
  struct Case {
    const char* name;
    bool noTools;
    // Compared as a prefix of the error, so "xprop failed: " leaves open what xprop itself says
    // about the display.
    const char* cause;
  };
  const Case cases[] = {
      {"NoXprop", true,
       "xprop is not installed (package x11-utils), so the window cannot be marked"},
      {"NoDisplay", false, "xprop failed: "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RunningApp running(kModel);
    // Monitors are stopped and counted by free functions, not through this window, so one left
    // running by earlier work would spoil the count of 0 expected below.
    stealth::StopAllMonitors();
    const ScopedEnv display("DISPLAY", std::nullopt);
    // Filled only in the case without tools. It lives to the end of the pass, so the second switch
    // has to do without xprop too.
    std::optional<ToolDirectory> tools;
    if (test.noTools) {
      tools.emplace(ToolDirectory::Path::Only);
    }
    // Started just before the switch, so that output from the start-up is not taken for an
    // announcement.
    StdoutCapture output;
    choose(running.window(), "Advanced Stealth");
    ASSERT_TRUE(WaitUntil([] { return OutputPlainText().startsWith("❌ Stealth Enable Failed"); }))
        << OutputPlainText().toStdString();
    const QString shown = OutputPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("❌ Stealth Enable Failed\nError: ") + test.cause))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains("MAXIMUM STEALTH"));
    EXPECT_EQ(output.stop(), "") << "no protection is announced";
    EXPECT_EQ(stealth::RunningMonitorCount(), 0);
    auto* stealthSwitch = app::StealthSwitch::of(running.window());
    ASSERT_NE(stealthSwitch, nullptr);
    EXPECT_FALSE(stealthSwitch->reapplying());

    // The next switch takes the marks off (whatever part got through) and ends inactive.
    choose(running.window(), "Advanced Stealth");
    // The wording of this second answer is left open, so the wait is for any text other than the
    // first failure.
    ASSERT_TRUE(WaitUntil([&] { return OutputPlainText() != shown; }));
    EXPECT_FALSE(app::state().stealthManager->IsActive());
    EXPECT_FALSE(OutputPlainText().contains("MAXIMUM STEALTH"));
    EXPECT_FALSE(stealthSwitch->reapplying());
  }
}

// The switch runs xprop off the UI thread: a tool that takes two seconds does not hold the window.
TEST(AdvancedStealth, ASlowToolDoesNotBlockTheWindow) {
  RunningApp running(kModel);
  const ToolDirectory tools;
  // Fails only after its two seconds, which separates "the action returned" from "the tool
  // finished".
  tools.addScript("xprop", "#!/bin/sh\nsleep 2\nexit 1\n");
  const auto started = std::chrono::steady_clock::now();
  choose(running.window(), "Advanced Stealth");
  // Had the action waited for xprop, it would have taken at least 2 s. The limit of 1.5 s stays
  // below that and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().startsWith("❌ Stealth Enable Failed"); },
                        std::chrono::seconds(15)));
  // Status 1 is the script's own exit code, which shows that it ran to its end and was not cut
  // short.
  EXPECT_TRUE(OutputPlainText().contains("xprop failed: exit status 1"))
      << OutputPlainText().toStdString();
}

// The stored flag alternates at each successful switch and survives a restart (a fresh load of
// the settings file). Where a Zoom launcher exists it is run with the client's name.
TEST(ZoomProtection, AlternatesTheStoredFlagAcrossRestarts) {
  RunningApp running(kModel);
  const testing_support::ToolDirectory tools;
  // Appends its arguments to a file beside the script, `open.calls`, one line per run.
  tools.addScript("open", "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\n");

  choose(running.window(), "Zoom Protection");
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().startsWith("🔔"); }));
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## 🔔 Zoom Protection ENABLED\n\nZoom protection is active. Zoom has "
                              "been launched and is under protection."));
  EXPECT_TRUE(config::LoadSettings().ZoomProtection);
  // Since the script appends, exact equality also proves a single launch: a second one would have
  // added another line.
  EXPECT_EQ(ReadFileOrEmpty(tools.filePath("open.calls").toStdString()), "-a zoom.us\n");

  // Stands for the restart: the state in memory is replaced by what the file holds, so the next
  // switch turns protection off only if the flag was really stored.
  app::state().appSettings = std::make_shared<config::Settings>(config::LoadSettings());
  choose(running.window(), "Zoom Protection");
  // Read without a wait, unlike the enabling: the panel must already show the answer when the
  // action returns.
  EXPECT_EQ(OutputPlainText(), RenderedPlainText("## 🔕 Zoom Protection DISABLED\n\nZoom "
                                                 "protection has been turned off."));
  EXPECT_FALSE(config::LoadSettings().ZoomProtection);
  EXPECT_TRUE(config::LoadSettings().SetupCompleted) << "the rest of the record is kept";
}

// No launcher at all (as on a plain Linux desktop), or Debian's /usr/bin/open (openvt): the panel
// says Zoom could not be opened and the flag stays off. Before, it claimed Zoom was launched.
TEST(ZoomProtection, WithoutALauncherSaysZoomCouldNotBeOpened) {
  RunningApp running(kModel);
  const std::string settingsBefore = ReadFileOrEmpty(running.home().configPath());
  const ToolDirectory tools(ToolDirectory::Path::Only);
  tools.addScript("openvt", "#!/bin/sh\ntouch \"$0.ran\"\n");
  // The order matters: both passes share one directory, and the link made in the second would
  // otherwise be there for the "no open" case.
  for (const bool openvt : {false, true}) {
    SCOPED_TRACE(openvt ? "open is openvt" : "no open");
    if (openvt) {
      // QFile::link takes the target first, so `open` becomes a link to `openvt`.
      QFile::link(tools.filePath("openvt"), tools.filePath("open"));
    }
    // Both passes end in the same message. Without this reset the second wait would be satisfied
    // at once by the text of the first.
    app::renderOutput(QStringLiteral("before"));
    choose(running.window(), "Zoom Protection");
    ASSERT_TRUE(WaitUntil([] { return OutputPlainText() != "before"; }));
    EXPECT_EQ(OutputPlainText(),
              RenderedPlainText("## ❌ Zoom Protection Failed\n\n**Error:** this system has no "
                                "`open` command to start applications with, so Zoom could not be "
                                "opened"));
    EXPECT_FALSE(app::state().appSettings->ZoomProtection);
    EXPECT_EQ(ReadFileOrEmpty(running.home().configPath()), settingsBefore);
    EXPECT_FALSE(QFile::exists(tools.filePath("openvt.ran")));
  }
}

// A probe that finds Zoom but cannot mark it reports the error and stores nothing.
TEST(ZoomProtection, AFailedProbeLeavesTheFlagUnchanged) {
  RunningApp running(kModel);
  const testing_support::ToolDirectory tools;
  // Answers a script that mentions zoom_running as if Zoom were there and fails any other with
  // status 3, the number the panel must then report.
  tools.addScript(
      "osascript",
      "#!/bin/sh\ncase \"$2\" in *zoom_running*) echo zoom_running ;; *) exit 3 ;; esac\n");
  // Leaves `open.ran` behind when run; the test ends by checking that it is absent, so a failed
  // marking must not go on to launch Zoom.
  tools.addScript("open", "#!/bin/sh\ntouch \"$0.ran\"\n");
  const std::string settingsBefore = ReadFileOrEmpty(running.home().configPath());

  choose(running.window(), "Zoom Protection");
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().startsWith("❌"); }));
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## ❌ Zoom Protection Failed\n\n**Error:** exit status 3"));
  EXPECT_FALSE(app::state().appSettings->ZoomProtection);
  EXPECT_EQ(ReadFileOrEmpty(running.home().configPath()), settingsBefore);
  EXPECT_FALSE(QFile::exists(tools.filePath("open.ran")));
}

// The action has to return while the dialog is open; one that ran its own event loop inside the
// action would block the test before it could look.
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
          "works out of the box\n- Needs an X display (`DISPLAY`); the screen is read from the X "
          "server, through MIT-SHM when the server offers it\n\n**For Wayland:**\n- Captures go "
          "through the desktop's screenshot portal (xdg-desktop-portal with the GNOME, KDE or "
          "wlroots backend)\n- The desktop may ask once whether Tarnwhistle may take "
          "screenshots\n- The compositor decides what screen sharing shows; Tarnwhistle hides "
          "its windows while capturing\n\n**If permission "
          "denied:**\n- Check if running in "
          "sandboxed environment (Flatpak/Snap)\n- Grant necessary permissions to the app"));
  QTest::mouseClick(FindButton(dialog, "Close"), Qt::LeftButton);
  // Looked up again by title, because `dialog` may be dangling once the window has closed.
  EXPECT_TRUE(WaitUntil([] { return FindTopLevel("Screen Capture Permissions") == nullptr; }));
}

} // namespace
