#pragma once

// Our windows out of the way of a screen capture, and back exactly where they were after it:
// the same position, size and screen, the main window raised.

#include <QPointer>
#include <QRect>
#include <vector>

class QWidget;

namespace app {

// The window manager needs a moment to unmap hidden windows and let what was under them repaint
// before the display is captured.
inline constexpr int kUnmapDelayMs = 300;

struct HiddenWindow {
  QPointer<QWidget> window;
  QRect frame; // where the window manager had put it, frame included
};

// UI thread. Hides every visible top-level window of ours and says where each one was.
std::vector<HiddenWindow> hideOurWindows();

// UI thread. Shows them again where they were; the main window comes to the front.
void showOurWindows(const std::vector<HiddenWindow>& hidden);

// Settings ▸ "Hide Window While Capturing", kept in the preferences.
bool hideWindowWhileCapturing();
void setHideWindowWhileCapturing(QWidget* window, bool on);

} // namespace app
