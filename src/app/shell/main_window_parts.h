#pragma once

class QMainWindow;

namespace app {

void buildMainMenu(QMainWindow* window);

} // namespace app
