/*
 * Works out sizes and positions by arithmetic on rectangles and applies them to a widget.
 * resizeToFit picks a screen, resizes first and only then reads the frame, because the position
 * depends on the size the window ended up with. An empty area leaves the size or position as
 * asked.
 */
#include "ui/window_fit.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

QScreen* screenOf(const QWidget* window) {
  if (window->isVisible()) {
    return window->screen();
  }
  // A new window opens where the user is working.
  if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos())) {
    return underPointer;
  }
  return QGuiApplication::primaryScreen();
}

int shrunk(int wanted, int available) {
  // Rounds down: 768 free pixels allow 691, not 691.2.
  const int largest = static_cast<int>(std::floor(available * kLargestScreenShare));
  return wanted <= largest ? wanted : std::max(largest, 1);
}

} // namespace

QSize fittedSize(QSize wanted, const QRect& available) {
  if (available.isEmpty()) {
    return wanted;
  }
  return {shrunk(wanted.width(), available.width()), shrunk(wanted.height(), available.height())};
}

QPoint keptInside(QPoint position, QSize frame, const QRect& available) {
  if (available.isEmpty()) {
    return position;
  }
  const auto inside = [](int start, int length, int areaStart, int areaLength) {
    const int latest = areaStart + areaLength - length;
    // std::clamp needs a lower bound no greater than the upper one, so an oversized frame is
    // handled apart: in an area from 0 to 1000, length 300 may start at 700 at the latest, while
    // length 1200 gives -200 and starts at 0.
    return latest < areaStart ? areaStart : std::clamp(start, areaStart, latest);
  };
  return {inside(position.x(), frame.width(), available.x(), available.width()),
          inside(position.y(), frame.height(), available.y(), available.height())};
}

void resizeToFit(QWidget* window, QSize wanted) {
  QScreen* screen = screenOf(window);
  if (screen == nullptr) {
    window->resize(wanted);
    return;
  }
  const QRect available = screen->availableGeometry();
  // The minimum size wins over the screen share, so the result can still exceed the fitted size.
  window->resize(fittedSize(wanted, available).expandedTo(window->minimumSize()));
  // The frame is known only once the window manager has framed the window; until then the
  // fitted size leaves it room.
  const QSize frame = window->isVisible() ? window->frameGeometry().size() : window->size();
  const QPoint wantedPosition =
      window->isVisible() ? window->frameGeometry().topLeft()
                          : available.center() - QPoint(frame.width() / 2, frame.height() / 2);
  const QPoint position = keptInside(wantedPosition, frame, available);
  if (!window->isVisible() || position != window->frameGeometry().topLeft()) {
    window->move(position);
  }
}

} // namespace ui
