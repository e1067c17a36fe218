#pragma once

// Our windows out of the way of a screen capture, and back exactly where they were after it:
// the same position, size and screen, the main window raised.

#include <QPointer>
#include <QRect>
#include <cstdint>
#include <vector>

class QWidget;

namespace app {

// A Wayland client cannot ask whether the compositor has taken its windows off the screen; the
// compositor is given this long before the desktop is asked for its picture.
inline constexpr int kCompositorHideDelayMs = 300;

struct HiddenWindow {
  QPointer<QWidget> window;
  QRect frame;                // where the window manager had put it, frame included
  std::uint32_t nativeId = 0; // its X window
};

// The X windows of `hidden`, for waiting until they are off the screen.
std::vector<std::uint32_t> nativeIdsOf(const std::vector<HiddenWindow>& hidden);

// UI thread. Hides every visible top-level window of ours and says where each one was.
std::vector<HiddenWindow> hideOurWindows();

// UI thread. Shows them again where they were; the main window comes to the front.
void showOurWindows(const std::vector<HiddenWindow>& hidden);

// Settings ▸ "Hide Window While Capturing", kept in the preferences.
bool hideWindowWhileCapturing();
void setHideWindowWhileCapturing(QWidget* window, bool on);

} // namespace app
