#include "app/capture/window_hiding.h"

#include <QApplication>
#include <QMainWindow>
#include <QThread>
#include <QWidget>

#include <algorithm>

#include "app/capture/sway_places.h"
#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/models/server_choice.h"
#include "config/preferences.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

struct HiddenWindow {
  QPointer<QWidget> window;
  QRect frame;                // where the window manager had put it, frame included
  std::uint32_t nativeId = 0; // its X window
};

// The captures under way and the windows they keep hidden. UI thread only: every capture starts
// and ends there, so the counts need no lock.
struct CapturesUnderWay {
  int running = 0;
  int hiding = 0; // those of the running ones that keep our windows hidden
  std::vector<HiddenWindow> hidden;
  std::vector<std::function<void()>> afterShown;
  // Under sway: where our floating windows were before they were hidden.
  std::vector<sway::FloatingPlace> floating;
  // Counts the times our windows came back, so that a hiding asked for before is not done after.
  int shownAgain = 0;
};

CapturesUnderWay& underWay() {
  static CapturesUnderWay captures;
  return captures;
}

// How long sway may take to say where our windows are before they are hidden all the same: well
// within the time the compositor is given to take them off the screen.
constexpr int kSwayAnswerLimitMs = kCompositorHideDelayMs / 2;

// Our visible windows not yet taken (by an earlier capture whose hiding is still to come).
std::vector<HiddenWindow> visibleWindows(const std::vector<HiddenWindow>& taken) {
  std::vector<HiddenWindow> visible;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const bool isTaken =
        std::any_of(taken.begin(), taken.end(),
                    [widget](const HiddenWindow& each) { return each.window == widget; });
    if (widget->isVisible() && widget->isWindow() && !isTaken) {
      visible.push_back(
          {widget, widget->frameGeometry(), static_cast<std::uint32_t>(widget->winId())});
    }
  }
  return visible;
}

void hide(const std::vector<HiddenWindow>& windows) {
  for (const HiddenWindow& each : windows) {
    if (each.window != nullptr) {
      each.window->hide();
    }
  }
}

// Under sway the windows leave once sway has said which of them float (or has kept silent too
// long): once hidden, they are gone from its tree.
void hideUnderSway(const std::vector<HiddenWindow>& windows) {
  sway::askFloatingPlaces(kSwayAnswerLimitMs, [windows, round = underWay().shownAgain](
                                                  std::vector<sway::FloatingPlace> places) {
    CapturesUnderWay& captures = underWay();
    if (captures.shownAgain != round) {
      return; // the captures ended before sway answered: the windows stay
    }
    for (sway::FloatingPlace& place : places) {
      captures.floating.push_back(std::move(place));
    }
    hide(windows);
  });
}

void showAgain(const std::vector<HiddenWindow>& hidden) {
  for (const HiddenWindow& each : hidden) {
    QWidget* window = each.window;
    if (window == nullptr) {
      continue; // closed meanwhile
    }
    // Shown again, a window is placed anew by the window manager (on its first screen, or
    // shifted by its frame); the place it had is given back explicitly.
    window->move(each.frame.topLeft());
    window->show();
    window->move(each.frame.topLeft());
  }
  sway::restoreFloatingPlaces(std::exchange(underWay().floating, {}));
  if (QMainWindow* main = state().mainWindow; main != nullptr && main->isVisible()) {
    main->raise();
    main->activateWindow();
  }
}

void endOnUiThread(bool hides, std::function<void()> afterShown) {
  CapturesUnderWay& captures = underWay();
  --captures.running;
  if (afterShown) {
    captures.afterShown.push_back(std::move(afterShown));
  }
  if (hides) {
    --captures.hiding;
  }
  if (captures.hiding > 0) {
    return; // another capture still takes its picture
  }
  if (hides) {
    ++captures.shownAgain;
    showAgain(std::exchange(captures.hidden, {}));
  }
  for (auto& shown : std::exchange(captures.afterShown, {})) {
    shown();
  }
}

} // namespace

std::shared_ptr<RunningCapture> RunningCapture::start(bool hideOurWindows,
                                                      std::function<void()> afterShown) {
  CapturesUnderWay& captures = underWay();
  ++captures.running;
  if (!hideOurWindows) {
    return std::shared_ptr<RunningCapture>(new RunningCapture(false, {}, std::move(afterShown)));
  }
  ++captures.hiding;
  // A window opened since an earlier capture hid ours (a dialog) leaves too.
  std::vector<HiddenWindow> leaving = visibleWindows(captures.hidden);
  if (sway::running()) {
    hideUnderSway(leaving);
  } else {
    hide(leaving);
  }
  for (HiddenWindow& each : leaving) {
    captures.hidden.push_back(std::move(each));
  }
  std::vector<std::uint32_t> ids;
  for (const HiddenWindow& each : captures.hidden) {
    ids.push_back(each.nativeId);
  }
  return std::shared_ptr<RunningCapture>(
      new RunningCapture(true, std::move(ids), std::move(afterShown)));
}

RunningCapture::RunningCapture(bool hides, std::vector<std::uint32_t> hiddenWindows,
                               std::function<void()> afterShown)
    : hides_(hides), hiddenWindows_(std::move(hiddenWindows)), afterShown_(std::move(afterShown)) {}

RunningCapture::~RunningCapture() {
  end();
}

void RunningCapture::end() {
  if (ended_.exchange(true)) {
    return;
  }
  std::function<void()> afterShown = std::move(afterShown_);
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) {
    return; // the program is ending
  }
  if (QThread::currentThread() == application->thread()) {
    endOnUiThread(hides_, std::move(afterShown));
    return;
  }
  ui::runOnUiThread(application, [hides = hides_, afterShown = std::move(afterShown)]() mutable {
    endOnUiThread(hides, std::move(afterShown));
  });
}

bool captureRunning() {
  return underWay().running > 0;
}

bool ownWindowsHiddenForCapture() {
  return underWay().hiding > 0;
}

bool hideWindowWhileCapturing() {
  return currentPreferences().HideWhileCapturing;
}

void setHideWindowWhileCapturing(QWidget* window, bool on) {
  // Read where it is used: a save taken back needs nothing undone here.
  storePreferences(window, [on](config::Preferences& changed) { changed.HideWhileCapturing = on; });
}

} // namespace app
