/*
 * Keeps the two capture shortcuts in step with the saved preferences and starts the capture when
 * one is pressed. The work centres on bind(), which reads an action's saved keys, asks the X11
 * grabber for them and records the outcome as a sentence for shortcutState() to hand out. Where
 * there is no grabber, as on Wayland, the sentence names the command to bind in the desktop
 * instead. Pressed keys come back from the grabber through runGlobalShortcut().
 */
#include "app/shortcuts/global_shortcuts.h"

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>

#include "app/capture/area_selection.h"
#include "app/capture/capture_delay.h"
#include "app/capture/full_screen.h"
#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/common/notification.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/common/tray_icon.h"
#include "app/models/server_choice.h"
#include "app/shortcuts/shortcuts_texts.h"
#include "app/shortcuts/x11_key_grabber.h"
#include "config/preferences.h"
#include "ui/window_system.h"

namespace app {
namespace {

namespace texts = shortcuts_texts;

struct Binding {
  QKeySequence keys;
  QString state;
  bool takenSaid = false; // the "taken" notice goes out once per key
};

struct Shortcuts {
  std::unique_ptr<shortcuts::X11KeyGrabber> grabber;
  std::array<Binding, 2> bindings;
};
Shortcuts& shortcutsState() {
  static Shortcuts shared;
  return shared;
}

// The slot in `bindings`, which holds exactly two. Any action other than SelectArea gets slot 1,
// so a further action needs a larger array and a case of its own here.
std::size_t indexOf(CaptureAction action) {
  return action == CaptureAction::SelectArea ? 0 : 1;
}

std::string savedKeys(CaptureAction action) {
  const config::Preferences& saved = currentPreferences();
  return action == CaptureAction::SelectArea ? saved.SelectAreaShortcut : saved.FullScreenShortcut;
}

// The one place that says whether a capture may start now.
bool captureOrRequestRunning() {
  return requestRunning() || captureCountdownRunning();
}

// Takes the keys from the preferences, not from its caller, so a change has to be stored before
// this runs. `binding.keys` is set even when the grab fails, so the chosen keys can be shown
// beside the reason they do not work.
void bind(CaptureAction action) {
  Shortcuts& s = shortcutsState();
  Binding& binding = s.bindings[indexOf(action)];
  binding.keys = QKeySequence::fromString(QString::fromStdString(savedKeys(action)),
                                          QKeySequence::PortableText);
  if (binding.keys.isEmpty()) {
    if (s.grabber) {
      s.grabber->release(static_cast<int>(action));
    }
    binding.state = toQString(texts::kNoKey);
    return;
  }
  if (!s.grabber) {
    binding.state =
        toQString(fillTemplate(texts::kBindInDesktop, {shortcutCommand(action).toStdString()}));
    return;
  }
  const QString keys = shownKeys(binding.keys);
  switch (s.grabber->grab(static_cast<int>(action), binding.keys)) {
  case shortcuts::GrabResult::Grabbed:
    binding.state = toQString(texts::kWorksEverywhere);
    // A successful grab arms the notice again, so a later "taken" result is announced once more.
    binding.takenSaid = false;
    return;
  case shortcuts::GrabResult::Taken: {
    binding.state = toQString(fillTemplate(texts::kTaken, {keys.toStdString()}));
    if (!binding.takenSaid) {
      binding.takenSaid = true;
      logLine(binding.state.toStdString());
      sendDesktopNotification(toQString(texts::kTakenTitle), binding.state);
    }
    return;
  }
  case shortcuts::GrabResult::NotAKey:
    binding.state = toQString(fillTemplate(texts::kNotAKey, {keys.toStdString()}));
    return;
  case shortcuts::GrabResult::NoDisplay:
    binding.state = toQString(texts::kNoDisplay);
    return;
  }
}

} // namespace

bool grabsGlobalKeys() {
  return !ui::onWayland();
}

void startGlobalShortcuts() {
  Shortcuts& s = shortcutsState();
  // A second call keeps the existing grabber and only binds again. The id is the enum value that
  // bind() passes to grab(), so the cast back yields the same action.
  if (grabsGlobalKeys() && !s.grabber) {
    s.grabber = std::make_unique<shortcuts::X11KeyGrabber>(
        [](int id) { runGlobalShortcut(static_cast<CaptureAction>(id)); });
  }
  bind(CaptureAction::SelectArea);
  bind(CaptureAction::FullScreen);
}

QKeySequence chosenShortcut(CaptureAction action) {
  return shortcutsState().bindings[indexOf(action)].keys;
}

QString shortcutState(CaptureAction action) {
  return shortcutsState().bindings[indexOf(action)].state;
}

QString shortcutCommand(CaptureAction action) {
  return action == CaptureAction::SelectArea ? QStringLiteral("tarnwhistle --select-area")
                                             : QStringLiteral("tarnwhistle --full-screen");
}

void setGlobalShortcut(QWidget* window, CaptureAction action, const QKeySequence& keys) {
  const std::string text = keys.toString(QKeySequence::PortableText).toStdString();
  storePreferences(
      window,
      [action, text](config::Preferences& changed) {
        (action == CaptureAction::SelectArea ? changed.SelectAreaShortcut
                                             : changed.FullScreenShortcut) = text;
      },
      [action] { bind(action); });
  // Must follow storePreferences(), since bind() reads what is stored there. The same call, handed
  // over above as the last argument, puts the earlier keys back in force after a failed save.
  bind(action);
}

QString shownKeys(const QKeySequence& keys) {
  QString shown = keys.toString(QKeySequence::PortableText);
  // For display only: the preferences keep the "Meta" spelling, which QKeySequence::fromString()
  // reads back.
  shown.replace(QStringLiteral("Meta"), QStringLiteral("Super"));
  return shown;
}

void runGlobalShortcut(CaptureAction action) {
  if (captureOrRequestRunning()) {
    return;
  }
  if (action == CaptureAction::FullScreen) {
    // Our window is raised from the callback, not before the call, so that it does not come up in
    // front of what is to be captured.
    takeScreenshotBehindOurWindows([] { raiseMainWindow(); });
    return;
  }
  raiseMainWindow();
  takeInteractiveScreenshot(state().mainWindow);
}

} // namespace app
