#include "app/shortcuts/global_shortcuts.h"

#include <QDBusConnection>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/capture/area_selection.h"
#include "app/capture/capture_delay.h"
#include "app/capture/full_screen.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/common/notification.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/common/tray_icon.h"
#include "app/models/server_choice.h"
#include "app/shortcuts/portal_shortcuts.h"
#include "app/shortcuts/portal_trigger.h"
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
  // On Wayland, where the desktop offers it; owned by the main window.
  QPointer<shortcuts::PortalShortcuts> portal;
  std::array<Binding, 2> bindings;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> watchers;
};
Shortcuts& shortcutsState() {
  static Shortcuts shared;
  return shared;
}

std::size_t indexOf(CaptureAction action) {
  return action == CaptureAction::SelectArea ? 0 : 1;
}

std::string savedKeys(CaptureAction action) {
  const config::Preferences& saved = currentPreferences();
  return action == CaptureAction::SelectArea ? saved.SelectAreaShortcut : saved.FullScreenShortcut;
}

// The desktop file's name, which is how the desktop knows the program.
const QString kApplicationId = QStringLiteral("tarnwhistle");

QString portalId(CaptureAction action) {
  return action == CaptureAction::SelectArea ? QStringLiteral("select-area")
                                             : QStringLiteral("full-screen");
}

void notifyWatchers() {
  auto& watchers = shortcutsState().watchers;
  std::erase_if(watchers, [](const auto& watcher) { return watcher.first.isNull(); });
  // A watcher may add another while it runs.
  const auto current = watchers;
  for (const auto& [receiver, changed] : current) {
    if (receiver) {
      changed();
    }
  }
}

// What the desktop made of the key, once it offers the portal and was asked.
std::optional<QString> portalState(const shortcuts::PortalShortcuts& portal, CaptureAction action,
                                   const QKeySequence& keys) {
  using Stage = shortcuts::PortalShortcuts::Stage;
  const std::string shown = shownKeys(keys).toStdString();
  switch (portal.stage()) {
  case Stage::Checking:
  case Stage::Absent:
    return std::nullopt;
  case Stage::Binding:
    return toQString(fillTemplate(texts::kPortalAsking, {shown}));
  case Stage::Bound: {
    const QString trigger = portal.triggerDescription(portalId(action));
    if (trigger.isEmpty()) {
      return toQString(texts::kPortalNoKey);
    }
    return toQString(fillTemplate(texts::kPortalBound, {trigger.toStdString()}));
  }
  case Stage::Cancelled:
    return toQString(fillTemplate(texts::kPortalCancelled, {shown}));
  case Stage::Refused:
    return toQString(fillTemplate(texts::kPortalRefused, {shown}));
  case Stage::Failed:
    return toQString(fillTemplate(texts::kPortalFailed, {portal.detail().toStdString()}));
  }
  return std::nullopt;
}

// Hands every chosen key to the desktop's portal at once: a session binds them together.
void bindOnDesktop() {
  Shortcuts& s = shortcutsState();
  if (!s.portal) {
    return;
  }
  std::vector<shortcuts::PortalShortcut> wanted;
  for (const auto& [action, description] :
       {std::pair{CaptureAction::SelectArea, texts::kPortalSelectArea},
        std::pair{CaptureAction::FullScreen, texts::kPortalFullScreen}}) {
    const QKeySequence& keys = s.bindings[indexOf(action)].keys;
    if (!keys.isEmpty()) {
      wanted.push_back({portalId(action), toQString(description),
                        shortcuts::portalTrigger(keys).value_or(QString())});
    }
  }
  s.portal->bind(std::move(wanted));
}

void startPortal() {
  Shortcuts& s = shortcutsState();
  delete s.portal; // a new main window: a new session
  s.portal = new shortcuts::PortalShortcuts(
      QDBusConnection::sessionBus(), kApplicationId, notifyWatchers,
      [](const QString& id) {
        for (const CaptureAction action : {CaptureAction::SelectArea, CaptureAction::FullScreen}) {
          if (id == portalId(action)) {
            runGlobalShortcut(action);
          }
        }
      },
      state().mainWindow);
}

// The one place that says whether a capture may start now.
bool captureOrRequestRunning() {
  // A capture is under way before its request starts too: on Wayland our windows are given time
  // to leave the screen first, while a held key repeats.
  return requestRunning() || captureCountdownRunning() || captureRunning();
}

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
  if (grabsGlobalKeys() && !s.grabber) {
    s.grabber = std::make_unique<shortcuts::X11KeyGrabber>(
        [](int id) { runGlobalShortcut(static_cast<CaptureAction>(id)); });
  }
  if (!grabsGlobalKeys()) {
    startPortal();
  }
  bind(CaptureAction::SelectArea);
  bind(CaptureAction::FullScreen);
  bindOnDesktop();
}

bool offersCommandToBind() {
  const Shortcuts& s = shortcutsState();
  if (s.grabber) {
    return false;
  }
  if (!s.portal) {
    return true;
  }
  using Stage = shortcuts::PortalShortcuts::Stage;
  return s.portal->stage() == Stage::Checking || s.portal->stage() == Stage::Absent;
}

void watchShortcutStates(QObject* receiver, std::function<void()> changed) {
  shortcutsState().watchers.emplace_back(receiver, std::move(changed));
}

QKeySequence chosenShortcut(CaptureAction action) {
  return shortcutsState().bindings[indexOf(action)].keys;
}

QString shortcutState(CaptureAction action) {
  const Shortcuts& s = shortcutsState();
  const Binding& binding = s.bindings[indexOf(action)];
  if (s.portal && !binding.keys.isEmpty()) {
    if (auto state = portalState(*s.portal, action, binding.keys)) {
      return *state;
    }
  }
  return binding.state;
}

QString keysInForce(CaptureAction action) {
  const Shortcuts& s = shortcutsState();
  const QKeySequence& keys = s.bindings[indexOf(action)].keys;
  if (grabsGlobalKeys()) {
    return keys.isEmpty() ? QString() : shownKeys(keys);
  }
  if (!s.portal || keys.isEmpty() ||
      s.portal->stage() != shortcuts::PortalShortcuts::Stage::Bound) {
    return {};
  }
  return s.portal->triggerDescription(portalId(action));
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
      [action] {
        bind(action);
        bindOnDesktop();
      });
  bind(action);
  bindOnDesktop();
}

QString shownKeys(const QKeySequence& keys) {
  QString shown = keys.toString(QKeySequence::PortableText);
  shown.replace(QStringLiteral("Meta"), QStringLiteral("Super"));
  return shown;
}

void runGlobalShortcut(CaptureAction action) {
  if (captureOrRequestRunning()) {
    return;
  }
  if (action == CaptureAction::FullScreen) {
    takeScreenshotBehindOurWindows([] { raiseMainWindow(); });
    return;
  }
  raiseMainWindow();
  takeInteractiveScreenshot(state().mainWindow);
}

} // namespace app
