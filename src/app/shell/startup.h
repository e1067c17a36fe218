#pragma once

// Start-up: application, theme, settings and window, then the event loop.

class QApplication;
class QMainWindow;

namespace app {

// The whole life of the program: application, theme, settings, window, then the event loop.
int runApplication(int argc, char** argv);

// Everything before the event loop: theme, settings, the main window, and either the main user
// interface or the first-run setup screen. Returns the main window.
QMainWindow* startTarnwhistle(QApplication& application);

// Builds the main user interface in `window` and shows it. Runs once per process.
void initializeMainApp(QApplication* application, QMainWindow* window);

// What the setup screen calls when the user leaves it for the main window.
void completeSetup();

} // namespace app
