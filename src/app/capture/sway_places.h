#pragma once

// sway maps a window that is shown again as a new one and tiles it, however the user had it.
// There, where our floating windows are is asked of sway before they are hidden for a capture,
// and given back to them once they are shown again. Nothing here waits: sway is asked through
// swaymsg, run in the background.

#include <QRect>
#include <QString>
#include <functional>
#include <vector>

namespace app::sway {

// One of our windows that sway has floating: its title as sway knows it, and its place.
struct FloatingPlace {
  QString title;
  QRect rect;
};

// Whether the program runs on Wayland under sway (whose IPC socket it was told of).
bool running();

// UI thread. Asks sway where our floating windows are; `done` runs once on the UI thread with
// them, or with none when sway has not answered within `limitMs`.
void askFloatingPlaces(int limitMs, std::function<void(std::vector<FloatingPlace>)> done);

// UI thread. As each window is mapped again (tiled), it is floated back to its place. Windows
// that do not come back within a few seconds are left alone.
void restoreFloatingPlaces(std::vector<FloatingPlace> places);

} // namespace app::sway
