#pragma once

// The program's place on the desktop outside its window: icon, desktop entry name, tray icon and
// the notice that an answer is waiting.

#include <functional>

class QMainWindow;

namespace app {

// The desktop entry the windows belong to, before the first window exists.
void setDesktopIdentity();

// The program's icon on every window. Drawing it from SVG at the sizes the window manager wants
// loads the SVG renderer, so it is set once the first frame is up.
void setProgramIcon();

// The tray menu's captures, which the window that owns the captures performs.
struct TrayCaptures {
  std::function<void()> fullScreen;
  std::function<void()> selectArea;
};

// Adds the tray icon, with its menu, when the desktop has a system tray; otherwise nothing.
void createTrayIcon(QMainWindow* window, TrayCaptures captures);

// Shows, raises and activates the main window.
void raiseMainWindow();

// Shows the main window when it is hidden, hides it otherwise.
void toggleMainWindow();

// From any thread, once an answer has been put in the panel: when the window is hidden or not
// active, a desktop notification says an answer is waiting.
void announceAnswer();

} // namespace app
