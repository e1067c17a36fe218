// Global keys through the desktop's GlobalShortcuts portal, on a Wayland session whose bus holds
// the test's stand-in portal: the program registers its id, binds the chosen keys, shows what the
// desktop reports, and a press the desktop reports starts one capture at a time.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <memory>
#include <optional>

#include "app/capture/window_hiding.h"
#include "app/common/request_owner.h"
#include "app/shell/main_window.h"
#include "app/shortcuts/shortcuts_dialog.h"
#include "app_test_helpers.h"
#include "support/fake_shortcuts_portal.h"
#include "support/ui_wait.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeShortcutsPortal;
using testing_support::WaitUntil;

const QString kSelectArea = QStringLiteral("Select Area");
const QString kFullScreen = QStringLiteral("Full Screen");

// The Global Shortcuts dialog, opened as the user does.
class ShortcutsDialog {
public:
  explicit ShortcutsDialog(QMainWindow* window) {
    testing_support::FindMenuAction(window, "Settings", "Global Shortcuts...")->trigger();
    dialog_ = window->findChild<QDialog*>(QStringLiteral("globalShortcutsDialog"));
  }
  ~ShortcutsDialog() {
    if (dialog_) {
      dialog_->close();
    }
  }
  ShortcutsDialog(const ShortcutsDialog&) = delete;
  ShortcutsDialog& operator=(const ShortcutsDialog&) = delete;

  bool open() const { return dialog_ != nullptr; }
  QString state(const QString& row) const {
    for (auto* label : dialog_->findChildren<QLabel*>()) {
      if (label->accessibleDescription() == row) {
        return label->text();
      }
    }
    return {};
  }
  bool waitForState(const QString& row, const QString& wanted) const {
    return WaitUntil([&] { return state(row) == wanted; }, 20s);
  }
  // As tall as its texts need at its width: no empty band, nothing cut off below.
  bool fitsItsTexts() const {
    return dialog_->height() == dialog_->heightForWidth(dialog_->width());
  }
  std::string sizes() const {
    return std::to_string(dialog_->width()) + "x" + std::to_string(dialog_->height()) + " wants " +
           std::to_string(dialog_->heightForWidth(dialog_->width())) + " min " +
           std::to_string(dialog_->minimumHeight()) + " visible " +
           std::to_string(dialog_->isVisible());
  }
  QPushButton* button(const QString& text, const QString& row) const {
    for (auto* button : dialog_->findChildren<QPushButton*>()) {
      if (button->text() == text && button->accessibleDescription() == row) {
        return button;
      }
    }
    return nullptr;
  }

private:
  QDialog* dialog_ = nullptr;
};

TEST(GlobalShortcutsPortalWaylandTest, TheDesktopBindsTheChosenKeysAndTheDialogShowsWhatItReports) {
  // The desktop's text is data: markup in it shows as written.
  const QString trigger = QStringLiteral("<b>Meta</b>+Shift+*S*");
  FakeShortcutsPortal portal({.triggers = {{QStringLiteral("select-area"), trigger}}});
  ASSERT_TRUE(portal.ready());
  testing_support::RunningApp running;
  ASSERT_TRUE(WaitUntil([&] { return portal.binds().size() == 1; }, 20s));
  EXPECT_EQ(portal.registeredIds(), std::vector<QString>{"tarnwhistle"});
  const auto asked = portal.binds().front();
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].id, "select-area");
  EXPECT_EQ(asked[0].preferredTrigger, "SHIFT+LOGO+s");
  EXPECT_FALSE(asked[0].description.isEmpty());
  EXPECT_EQ(asked[1].id, "full-screen");
  EXPECT_EQ(asked[1].preferredTrigger, "SHIFT+LOGO+f");

  ShortcutsDialog dialog(running.window());
  ASSERT_TRUE(dialog.open());
  EXPECT_TRUE(dialog.waitForState(kSelectArea, "The desktop binds it to " + trigger));
  EXPECT_TRUE(dialog.waitForState(kFullScreen, "The desktop binds it to desktop: SHIFT+LOGO+f"));
  // Nothing to bind by hand where the desktop binds the keys.
  for (const QString& row : {kSelectArea, kFullScreen}) {
    QPushButton* copy = dialog.button(QStringLiteral("Copy Command"), row);
    EXPECT_TRUE(copy == nullptr || copy->isHidden()) << row.toStdString();
  }

  // The list of keys names the desktop's keys, as written.
  {
    app::showShortcuts(running.window());
    QWidget* list = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      list = testing_support::FindTopLevel(QStringLiteral("Keyboard Shortcuts"));
      return list != nullptr;
    }));
    auto* text = list->findChild<QTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(trigger + "  Select Area (from any program)"))
        << text->toPlainText().toStdString();
    EXPECT_TRUE(
        text->toPlainText().contains("desktop: SHIFT+LOGO+f  Full Screen (from any program)"));
    list->close();
  }

  // The user changes a key in the desktop's settings: the open dialog follows.
  portal.changeTriggers({{QStringLiteral("select-area"), "Ctrl+Alt+P"}});
  EXPECT_TRUE(dialog.waitForState(kSelectArea, "The desktop binds it to Ctrl+Alt+P"));
  EXPECT_EQ(dialog.state(kFullScreen), "The desktop binds it to desktop: SHIFT+LOGO+f");

  // Clearing a key binds the rest again, in a new session that replaces the old one.
  QPushButton* clear = dialog.button(QStringLiteral("Clear"), kFullScreen);
  ASSERT_NE(clear, nullptr);
  clear->click();
  EXPECT_EQ(dialog.state(kFullScreen), "No key");
  ASSERT_TRUE(WaitUntil([&] { return portal.binds().size() == 2; }, 20s));
  ASSERT_EQ(portal.binds().back().size(), 1U);
  EXPECT_EQ(portal.binds().back()[0].id, "select-area");
  EXPECT_TRUE(dialog.waitForState(kSelectArea, "The desktop binds it to " + trigger));
  EXPECT_TRUE(WaitUntil([&] { return portal.sessionsClosed() == 1; }, 20s));
  EXPECT_EQ(portal.sessionsOpened(), 2);
}

TEST(GlobalShortcutsPortalWaylandTest, ADesktopPressStartsOneCaptureAtATime) {
  FakeShortcutsPortal portal({.holdScreenshots = true});
  ASSERT_TRUE(portal.ready());
  testing_support::RunningApp running;
  ASSERT_TRUE(WaitUntil([&] { return portal.binds().size() == 1; }, 20s));
  testing_support::DrainQueuedCalls();

  // A key held down repeats at once, before our windows are even out of the way.
  portal.activate(QStringLiteral("full-screen"));
  portal.activate(QStringLiteral("full-screen"));
  ASSERT_TRUE(WaitUntil([&] { return portal.screenshots() == 1; }, 20s));
  // Held down, or the other key, while the desktop is still asked for the picture.
  portal.activate(QStringLiteral("full-screen"));
  portal.activate(QStringLiteral("select-area"));
  portal.activate(QStringLiteral("no-such-shortcut"));
  EXPECT_FALSE(WaitUntil([&] { return portal.screenshots() > 1; }, 2s));
  EXPECT_TRUE(app::requestRunning());

  const auto allOver = [] { return !app::requestRunning() && !app::captureRunning(); };
  app::stopRunningRequests();
  ASSERT_TRUE(WaitUntil(allOver, 20s));
  portal.activate(QStringLiteral("select-area"));
  EXPECT_TRUE(WaitUntil([&] { return portal.screenshots() == 2; }, 20s));
  app::stopRunningRequests();
  EXPECT_TRUE(WaitUntil(allOver, 20s));
}

TEST(GlobalShortcutsPortalWaylandTest, EachAnswerOfTheDesktopIsSaidInTheRow) {
  struct Case {
    const char* name;
    FakeShortcutsPortal::Options options;
    QString shown;
  };
  const Case cases[] = {
      {"cancelled",
       {.bindAnswer = 1},
       "Binding Super+Shift+S was cancelled in the desktop's dialog"},
      {"refused", {.bindAnswer = 2}, "The desktop refused to bind Super+Shift+S"},
      {"still asking the user", {.holdBinds = true}, "Asking the desktop to bind Super+Shift+S..."},
      // A portal older than the registry binds all the same.
      {"no registry", {.registry = false}, "The desktop binds it to desktop: SHIFT+LOGO+s"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    FakeShortcutsPortal portal(each.options);
    ASSERT_TRUE(portal.ready());
    testing_support::RunningApp running;
    ShortcutsDialog dialog(running.window());
    ASSERT_TRUE(dialog.open());
    EXPECT_TRUE(dialog.waitForState(kSelectArea, each.shown));
    EXPECT_TRUE(WaitUntil([&] { return dialog.fitsItsTexts(); })) << dialog.sizes();
    EXPECT_EQ(portal.registeredIds().size(), each.options.registry ? 1U : 0U);
  }
}

TEST(GlobalShortcutsPortalWaylandTest, ASessionTheDesktopClosesIsSaidAndBoundAgainOnAChange) {
  FakeShortcutsPortal portal({});
  ASSERT_TRUE(portal.ready());
  testing_support::RunningApp running;
  ShortcutsDialog dialog(running.window());
  ASSERT_TRUE(dialog.open());
  ASSERT_TRUE(dialog.waitForState(kSelectArea, "The desktop binds it to desktop: SHIFT+LOGO+s"));
  portal.closeSession();
  EXPECT_TRUE(dialog.waitForState(
      kSelectArea,
      "The desktop's global shortcuts failed: the desktop closed the shortcuts session"));
  // Presses in a closed session start nothing.
  portal.activate(QStringLiteral("full-screen"));
  EXPECT_FALSE(WaitUntil([&] { return portal.screenshots() > 0; }, 2s));
  QPushButton* clear = dialog.button(QStringLiteral("Clear"), kFullScreen);
  ASSERT_NE(clear, nullptr);
  clear->click();
  EXPECT_TRUE(dialog.waitForState(kSelectArea, "The desktop binds it to desktop: SHIFT+LOGO+s"));
  EXPECT_EQ(portal.sessionsOpened(), 2);
}

TEST(GlobalShortcutsPortalWaylandTest, APortalThatLeavesTheBusIsSaidAndNothingBreaks) {
  auto portal =
      std::make_unique<FakeShortcutsPortal>(FakeShortcutsPortal::Options{.holdBinds = true});
  ASSERT_TRUE(portal->ready());
  testing_support::RunningApp running;
  ShortcutsDialog dialog(running.window());
  ASSERT_TRUE(dialog.open());
  ASSERT_TRUE(dialog.waitForState(kSelectArea, "Asking the desktop to bind Super+Shift+S..."));
  portal.reset();
  EXPECT_TRUE(dialog.waitForState(
      kSelectArea,
      "The desktop's global shortcuts failed: the desktop's portal left the session bus"));
  // A new key with no portal on the bus ends in an error, not a hang or a crash.
  QPushButton* clear = dialog.button(QStringLiteral("Clear"), kFullScreen);
  ASSERT_NE(clear, nullptr);
  clear->click();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return dialog.state(kSelectArea).startsWith("The desktop's global shortcuts failed: ") &&
               dialog.state(kSelectArea).contains("ServiceUnknown");
      },
      20s))
      << dialog.state(kSelectArea).toStdString();
}

} // namespace
