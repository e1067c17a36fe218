// Global keys on a real X server: a key pressed (xdotool) while another client's window has the
// focus starts the capture; a key another client grabbed first is reported as taken; the
// Settings dialog changes and clears them.

#include <QDialog>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "app/common/preferences_in_force.h"
#include "app/shortcuts/global_shortcuts.h"
#include "capture_flow_fixture.h"
#include "config/preferences.h"
#include "program_helpers.h"

namespace capture_flow_test {
namespace {

using testing_support::FindMenuAction;
using testing_support::RunTool;

// Another client: a focused window of its own, and optionally a key grabbed on the root window.
class OtherClient {
public:
  // Null for the display name makes xcb use DISPLAY. The connection is separate from the program's
  // own, so the X server counts it as another client for focus and key grabs.
  OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 900, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window_);
    // xcb buffers requests, so without the flush the window might not exist on the server until
    // some later call.
    xcb_flush(connection_);
  }
  // Disconnecting makes the server destroy the window and release any key grabbed through this
  // connection, so neither outlasts the object.
  ~OtherClient() { xcb_disconnect(connection_); }
  // A copy would hold the same connection and disconnect it a second time.
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  void focus() {
    QTest::qWait(300); // mapped and placed by the window manager
    // The server refuses focus to a window that is not yet viewable, hence the wait before this
    // line.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    // The reply itself is thrown away. Asking for it forces a round trip, so the server has
    // handled the focus change before a test presses a key.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  // Grabs `keysym` with `modifiers` (no lock keys) as a program that holds the key would.
  bool grab(std::uint32_t keysym, std::uint16_t modifiers) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    // The list is allocated by xcb and freed below; it is null when no key of the keyboard map
    // produces the keysym, and then nothing is grabbed. The first code is enough for an ordinary
    // letter.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const bool ok = codes != nullptr;
    if (ok) {
      // The checked request waits for the server, so the grab has been dealt with before the
      // caller goes on to set the program's shortcut.
      xcb_generic_error_t* error = xcb_request_check(
          connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, codes[0],
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      std::free(error);
    }
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return ok;
  }
  xcb_window_t window() const { return window_; }

private:
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
};

// Adds nothing to CaptureFlowTest; the tests below use its fake_, app_ and finishTasks().
class GlobalShortcutsTest : public CaptureFlowTest {};

TEST_F(GlobalShortcutsTest, SuperShiftFCapturesWhileAnotherProgramHasTheFocus) {
  EXPECT_EQ(app::chosenShortcut(app::CaptureAction::FullScreen),
            QKeySequence(QStringLiteral("Meta+Shift+F")));
  EXPECT_EQ(app::shortcutState(app::CaptureAction::FullScreen), "Works in every program");
  // The model takes its time, so the first capture still runs at the second press.
  fake_.setDelay(std::chrono::seconds(4));
  // Built after the app is running and its shortcut is reported as working, so the key press has
  // to reach the program while this window holds the focus.
  OtherClient other;
  other.focus();
  const auto press = [] {
    return RunTool(QStringLiteral("xdotool"),
                   {QStringLiteral("key"), QStringLiteral("super+shift+f")})
        .has_value();
  };
  ASSERT_TRUE(press());
  // Waiting for the request, not just for the key press, proves that the first capture has reached
  // the model. The four-second delay then leaves it running during the second press.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return fake_.requestCount("/api/generate") == 1; },
                                         std::chrono::seconds(60)));
  // Pressed again while the first capture's request runs: nothing starts twice.
  other.focus();
  ASSERT_TRUE(press());
  // Gives a second capture time to begin, should the press start one, before finishTasks() and the
  // count.
  QTest::qWait(500);
  finishTasks();
  EXPECT_EQ(fake_.requestCount("/api/generate"), 1u);
  EXPECT_TRUE(
      testing_support::OutputPlainText().contains(QStringLiteral("Vision Analysis Results")));

  // With Caps Lock and Num Lock on, the same key works.
  fake_.setDelay(std::chrono::milliseconds(0));
  // X matches a grab against the exact modifier state, and lock keys are part of that state. A
  // grab for Super+Shift+F alone would miss this press.
  RunTool(QStringLiteral("xdotool"),
          {QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")});
  other.focus();
  press();
  // The count runs on from the first part, so 2 means exactly one further capture.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return fake_.requestCount("/api/generate") == 2; },
                                         std::chrono::seconds(60)));
  finishTasks();
  // Lock state belongs to the X server, not to this test. Pressing both keys again switches them
  // back off for whatever runs next on the display.
  RunTool(QStringLiteral("xdotool"),
          {QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")});
}

TEST_F(GlobalShortcutsTest, AKeyAnotherProgramHoldsIsSaidToBeTakenAndNothingElseChanges) {
  OtherClient other;
  // The keysym of a Latin letter equals its character code, so 'k' can be passed as it is. This
  // must come before setGlobalShortcut(): the server gives a key combination on a window to one
  // client and refuses the next.
  ASSERT_TRUE(other.grab('k', XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  app::setGlobalShortcut(nullptr, app::CaptureAction::SelectArea,
                         QKeySequence(QStringLiteral("Ctrl+Alt+K")));
  // Comes before LoadPreferences() below, which reads the choice back from storage.
  app::finishPreferenceSaves();
  EXPECT_EQ(app::shortcutState(app::CaptureAction::SelectArea),
            "Ctrl+Alt+K is taken by another program; choose another in Settings ▸ Global "
            "Shortcuts...");
  EXPECT_EQ(config::LoadPreferences().SelectAreaShortcut, "Ctrl+Alt+K") << "the choice is kept";
  EXPECT_EQ(app::shortcutState(app::CaptureAction::FullScreen), "Works in every program");
}

TEST_F(GlobalShortcutsTest, TheDialogChangesAndClearsAKey) {
  FindMenuAction(app_->window(), "Settings", "Global Shortcuts...")->trigger();
  auto* dialog = app_->window()->findChild<QDialog*>(QStringLiteral("globalShortcutsDialog"));
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  QKeySequenceEdit* fullScreen = nullptr;
  for (auto* editor : dialog->findChildren<QKeySequenceEdit*>()) {
    // Every row has an editor of the same class, so the accessible name tells which action this
    // one belongs to.
    if (editor->accessibleName() == QStringLiteral("Full Screen")) {
      fullScreen = editor;
    }
  }
  ASSERT_NE(fullScreen, nullptr);
  EXPECT_EQ(fullScreen->keySequence(), QKeySequence(QStringLiteral("Meta+Shift+F")));

  fullScreen->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+J")));
  // setKeySequence() does not emit editingFinished, the signal that ends a user's typing, so it is
  // emitted by hand. The saved preference is checked right after it.
  Q_EMIT fullScreen->editingFinished();
  EXPECT_EQ(config::LoadPreferences().FullScreenShortcut, "Ctrl+Alt+J");
  EXPECT_EQ(app::shortcutState(app::CaptureAction::FullScreen), "Works in every program");

  QPushButton* clear = nullptr;
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    // The button text repeats from row to row; the accessible description holds the action's name.
    if (button->text() == QStringLiteral("Clear") &&
        button->accessibleDescription() == QStringLiteral("Full Screen")) {
      clear = button;
    }
  }
  ASSERT_NE(clear, nullptr);
  clear->click();
  // A cleared key is stored as an empty string, not left at the earlier Ctrl+Alt+J.
  EXPECT_EQ(config::LoadPreferences().FullScreenShortcut, "");
  EXPECT_TRUE(fullScreen->keySequence().isEmpty());
  bool shown = false;
  for (auto* label : dialog->findChildren<QLabel*>()) {
    shown = shown || (label->accessibleDescription() == QStringLiteral("Full Screen") &&
                      label->text() == QStringLiteral("No key"));
  }
  EXPECT_TRUE(shown);
  // Gone: the key no longer captures.
  OtherClient other;
  other.focus();
  RunTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+j")});
  // Nothing signals that a key was ignored, so the test allows a fixed time for a capture to
  // start. No key was pressed earlier in this test, so the total must still be 0.
  QTest::qWait(1500);
  finishTasks();
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0u);
  dialog->close();
}

} // namespace
} // namespace capture_flow_test
