#pragma once

// Settings ▸ "Code Formatting": the display-options dialog.

class QWidget;

namespace app {

// Opens the "Code Formatting Settings" dialog on `window` without waiting for it to close.
void showFormattingOptions(QWidget* window);

} // namespace app
