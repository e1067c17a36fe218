#pragma once

// The "👻 Transparency" dialog.

class QWidget;

namespace app {

void showTransparencyDialog(QWidget* window);

} // namespace app
