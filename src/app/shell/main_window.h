#pragma once

// The main window: its content, the welcome texts, About and the shortcuts help.

class QMainWindow;
class QWidget;

namespace app {

// Builds the menus and the main user interface into `window`, fills the widget fields of the
// state and sizes the window.
void buildMainUserInterface(QMainWindow* window);

// The welcome text that stays until the first result.
void showWelcome();

// Replaces the window's content. The old content is deleted later, because the call may come
// from one of its own buttons.
void setWindowContent(QMainWindow* window, QWidget* content);

// Help → "Keyboard Shortcuts".
void showShortcuts(QWidget* window);
// Help → "About".
void showAbout(QWidget* window);

} // namespace app
