#pragma once

// The parts the main window is built from.

class QMainWindow;
class QMenu;

namespace app {

void buildMainMenu(QMainWindow* window);

// The keys of the window beyond its menu items: each menu's access letter (Alt and the title's
// first letter), Ctrl+T for a full-screen capture and Ctrl+, to open `settings`.
void addWindowKeys(QMainWindow* window, QMenu* settings);

} // namespace app
