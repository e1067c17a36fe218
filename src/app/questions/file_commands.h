#pragma once

// File ▸ "Open File", "Save File" and "Save Answer...".

class QAction;
class QMenu;
class QString;
class QWidget;

namespace app {

void openFile(QWidget* window);
// What "Open File" does with the chosen file, for a path given another way (the command line).
void openChosenPath(QWidget* window, const QString& path);
void saveFile(QWidget* window);
// The answer on screen as the model wrote it (Markdown), to a file the user picks.
void saveAnswer(QWidget* window);
// Makes `item` (the one that calls saveAnswer) enabled exactly while there is an answer: from
// now on, whenever the answer changes and whenever `fileMenu` is about to show.
void offerAnswerSaving(QAction* item, QMenu* fileMenu);

} // namespace app
