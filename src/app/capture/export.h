#pragma once

// File ▸ "Export Screenshot".

class QWidget;

namespace app {

// Asks where to save, then stores a fresh capture of display 0 there as BMP. The capture runs in
// a background task; `window` parents the dialogs.
void exportScreenshot(QWidget* window);

} // namespace app
