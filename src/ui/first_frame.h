#pragma once

// Work that a window's first frame should not wait for (its desktop icon, the tray entry, the
// first network request) runs once that frame is on screen.

#include <QWidget>
#include <chrono>
#include <functional>

namespace ui {

// Runs `task` on the UI thread once `window` has been exposed on screen and drawn (at the next
// turn of the event loop if it already is), or after `patience` if it has not been by then (a
// window that starts hidden), whichever comes first; never twice. Nothing runs if the window is
// destroyed before.
void afterFirstFrame(QWidget* window, std::function<void()> task,
                     std::chrono::milliseconds patience = std::chrono::seconds(1));

} // namespace ui
