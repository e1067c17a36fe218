#pragma once

// The first-run setup screen's place in the start.

#include <functional>

class QApplication;
class QMainWindow;

namespace app {

// Start-up asks this only when the settings say the setup was completed.
bool requiredToolsMissing();
// Puts the first-run setup screen into `window` and returns at once; `onComplete` runs on the UI
// thread when the user leaves it for the main window.
void showSetupScreen(QApplication* application, QMainWindow* window,
                     std::function<void()> onComplete);

} // namespace app
