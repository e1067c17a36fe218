#pragma once

// File ▸ "Open File" and "Save File".

class QString;
class QWidget;

namespace app {

void openFile(QWidget* window);
// What "Open File" does with the chosen file, for a path given another way (the command line).
void openChosenPath(QWidget* window, const QString& path);
void saveFile(QWidget* window);

} // namespace app
