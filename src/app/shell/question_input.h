#pragma once

// The question box at the bottom of the main window and its Send button.

class QPushButton;
class QWidget;

namespace app {

// The box (object name "aiEntry") shows a question's lines as they were typed or pasted: it grows
// from one to six lines and then scrolls. Enter starts a new line and sends nothing; `sendButton`
// and Ctrl+Return anywhere in the window send the question exactly as written and empty the box.
// Returned padded, for the window's layout.
QWidget* buildQuestionInput(QPushButton* sendButton);

} // namespace app
