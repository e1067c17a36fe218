#pragma once

class QWidget;

namespace transparency {

// Clamps `alpha` to 0.1 .. 1.0 and applies it to `window`.
void SetWindowTransparency(QWidget* window, float alpha);

// X11 gives no reliable per-window opacity without a compositor, so the window's opacity is
// left alone: a level below 0.5 only makes the window redraw its content, higher levels do
// nothing. Never fails; a null window is ignored.
void ApplyTransparencyEffect(QWidget* window, float alpha);

} // namespace transparency
