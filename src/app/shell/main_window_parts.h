#pragma once

// The parts the main window is built from.

class QMainWindow;

namespace app {

void buildMainMenu(QMainWindow* window);

} // namespace app
