#pragma once

// File ▸ "Open File" and "Save File".

class QWidget;

namespace app {

void openFile(QWidget* window);
void saveFile(QWidget* window);

} // namespace app
