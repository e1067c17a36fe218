#pragma once

// Our own windows on a screen capture, which the text recognition must not read: the window
// stays on screen while the display is captured, and its texts would otherwise reach the model.

#include <cstdint>
#include <vector>

#include "ocr/gray_image.h"

namespace app {

// The window-system ids of our visible top-level windows (the main window and any open dialog).
// UI thread.
std::vector<std::uint32_t> ownVisibleWindows();

// Where those windows are now on display `display`, in the pixels of a capture of that display;
// nothing when the window system cannot say. Call it right after the capture, from the task, and
// remember the result with the capture file once that is written (rememberCaptureFile).
std::vector<ocr::PixelRect> ownWindowsOnCapture(const std::vector<std::uint32_t>& windows,
                                                int display);

} // namespace app
