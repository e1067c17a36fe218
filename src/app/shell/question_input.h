#pragma once

// The question box at the bottom of the main window and its Send button.

#include <QString>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace app {

// The box (object name "aiEntry") shows a question's lines as they were typed or pasted: it grows
// from one to six lines and then scrolls. Enter starts a new line and sends nothing; `sendButton`
// and Ctrl+Return anywhere in the window send the question exactly as written and empty the box.
// Returned padded, for the window's layout.
QWidget* buildQuestionInput(QPushButton* sendButton);

// The box's question exactly as written: its lines joined with line feeds (toPlainText() would
// turn non-breaking spaces into plain ones).
QString questionText(const QPlainTextEdit& entry);

// Puts the keyboard focus in the question box, so that typing goes there: at start, after an
// answer, after a new conversation and after the panel was cleared. UI thread.
void focusQuestionInput();

// A question that failed comes back to the box to be sent again or changed, unless something
// new has been typed there meanwhile.
void giveQuestionBack(const QString& question);
// Retry is about to send `question` again: the box empties if it holds just that, as Send would.
void questionResent(const QString& question);

} // namespace app
