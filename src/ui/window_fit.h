#pragma once

// Window sizes that fit the screen the window is on: a size asked for is kept where it fits and
// shrunk where it does not, and the window stays wholly on that screen, frame included.

#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// The share of a screen's free area a window may take when the size asked for is larger: the
// rest leaves room for the window's frame and shows the desktop around it.
inline constexpr double kLargestScreenShare = 0.9;

// `wanted`, each side shrunk to at most kLargestScreenShare of `available` where it is larger.
QSize fittedSize(QSize wanted, const QRect& available);

// Where a frame of `frame` size goes so it lies wholly inside `available`: `position` kept where
// it already does, else moved in by the least amount (to the top-left corner if it cannot fit).
QPoint keptInside(QPoint position, QSize frame, const QRect& available);

// Resizes `window` to `wanted` as fitted to its screen (the screen under the pointer while the
// window is not shown yet), never below its minimum size, and keeps it on that screen. A window
// not shown yet is centred there.
void resizeToFit(QWidget* window, QSize wanted);

} // namespace ui
