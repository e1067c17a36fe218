/*
 * Collects the ids of our shown top-level windows, then turns such ids into rectangles within a
 * capture of one display. The two steps are separate calls: only the first touches widgets, while
 * the second works from plain ids and asks the screenshot code where they are. If the positions
 * cannot be had, that is logged and the result is empty, the same as when no ids were given.
 */
#include "app/capture/own_windows.h"

#include <QApplication>
#include <QWidget>

#include "app/common/log.h"
#include "screenshot/capture.h"

namespace app {

std::vector<std::uint32_t> ownVisibleWindows() {
  std::vector<std::uint32_t> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Only shown windows have a window-system window worth asking about; winId() would create
    // one for a hidden widget.
    if (widget->isVisible() && widget->internalWinId() != 0) {
      windows.push_back(static_cast<std::uint32_t>(widget->internalWinId()));
    }
  }
  return windows;
}

std::vector<ocr::PixelRect> ownWindowsOnCapture(const std::vector<std::uint32_t>& windows,
                                                int display) {
  std::vector<ocr::PixelRect> areas;
  if (!windows.empty()) {
    const auto bounds = screenshot::DisplayBounds(display);
    const auto rectangles = screenshot::ViewableWindowRectangles(windows);
    if (!bounds || !rectangles) {
      logLine("Our windows could not be located on the capture: " +
              (bounds ? rectangles.error() : bounds.error()));
    } else {
      for (const screenshot::Rectangle& window : *rectangles) {
        // Subtracting the display's origin turns desktop coordinates into capture pixels: a window
        // at x 2000 on a display that starts at 1920 lands at 80. Nothing is clipped here, so a
        // window reaching past the left or top edge keeps a negative position.
        areas.push_back({window.x - bounds->x, window.y - bounds->y, window.width, window.height});
      }
    }
  }
  return areas;
}

} // namespace app
