#pragma once

// Our windows out of the way of screen captures, and back exactly where they were after them:
// the same position, size and screen, the main window raised. Captures can overlap (a shortcut
// pressed twice, `--full-screen` sent again): the windows stay hidden until the last capture
// that hid them has its picture, so no capture ever takes a picture of our own window.

#include <QPointer>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace app {

// A Wayland client cannot ask whether the compositor has taken its windows off the screen; the
// compositor is given this long before the desktop is asked for its picture.
inline constexpr int kCompositorHideDelayMs = 300;

// One capture under way, from its start until it has its picture (or will take none). Created
// on the UI thread; shared with the capture's task, which ends it from any thread. Ending it
// twice, or dropping the last reference without ending it, is the same as ending it once.
class RunningCapture {
public:
  // UI thread. With `hideOurWindows`, our visible windows leave the screen (they may have left
  // for an earlier capture still running already). `afterShown` runs on the UI thread once the
  // capture has ended and our windows are back (at once when none are hidden any more).
  static std::shared_ptr<RunningCapture> start(bool hideOurWindows,
                                               std::function<void()> afterShown = {});

  // Any thread. The capture no longer needs the screen: when it was the last one that kept our
  // windows hidden, they come back.
  void end();

  // The X windows hidden for this capture, to wait until they are off the screen; empty when it
  // hides nothing.
  const std::vector<std::uint32_t>& hiddenWindows() const { return hiddenWindows_; }

  ~RunningCapture();
  RunningCapture(const RunningCapture&) = delete;
  RunningCapture& operator=(const RunningCapture&) = delete;

private:
  RunningCapture(bool hides, std::vector<std::uint32_t> hiddenWindows,
                 std::function<void()> afterShown);

  const bool hides_;
  const std::vector<std::uint32_t> hiddenWindows_;
  std::function<void()> afterShown_; // taken by the one end() that counts
  std::atomic<bool> ended_{false};
};

// UI thread. Whether any capture is under way: an action that would start another one (a global
// shortcut pressed again) can leave it at that.
bool captureRunning();
// UI thread. Whether our windows are hidden for a capture now.
bool ownWindowsHiddenForCapture();

// Settings ▸ "Hide Window While Capturing", kept in the preferences.
bool hideWindowWhileCapturing();
void setHideWindowWhileCapturing(QWidget* window, bool on);

} // namespace app
