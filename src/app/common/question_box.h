#pragma once

// What the features ask of the window's question box, which the shell builds: its text, the
// keyboard focus, and a failed question given back. UI thread only.

#include <QString>

class QPlainTextEdit;

namespace app {

// The box the calls below act on (a window is built once; the newest box counts).
void setQuestionBox(QPlainTextEdit* box);

// The box's question exactly as written: its lines joined with line feeds (toPlainText() would
// turn non-breaking spaces into plain ones).
QString questionText(const QPlainTextEdit& entry);

// Puts the keyboard focus in the question box, so that typing goes there: at start, after an
// answer, after a new conversation and after the panel was cleared.
void focusQuestionInput();

// A question that failed comes back to the box to be sent again or changed, unless something
// new has been typed there meanwhile.
void giveQuestionBack(const QString& question);

// Retry is about to send `question` again: the box empties if it holds just that, as Send would.
void questionResent(const QString& question);

} // namespace app
