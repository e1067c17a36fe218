/*
 * SetWindowTransparency clamps the level before handing it on, so -2 becomes 0.1 and schedules a
 * repaint, while 0.8 schedules none.
 */
#include "transparency/linux_transparency.h"

#include <QWidget>

#include "transparency/simple.h"

namespace transparency {

void SetWindowTransparency(QWidget* window, float alpha) {
  ApplyTransparencyEffect(window, ClampTransparency(alpha));
}

void ApplyTransparencyEffect(QWidget* window, float alpha) {
  if (window != nullptr && NeedsRedraw(alpha)) {
    window->update();
  }
}

} // namespace transparency
