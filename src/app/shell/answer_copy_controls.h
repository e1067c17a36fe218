#pragma once

// The panel's "Copy Answer" button and the short "Copied" confirmation that every copy action
// of the panel shows.

class QWidget;

namespace app {

// The button and its confirmation line, for the row above the panel. The panel must exist.
QWidget* buildAnswerCopyControls();

// Puts the last answer, exactly as the model wrote it, on the clipboard and confirms it.
void copyAnswer();

} // namespace app
