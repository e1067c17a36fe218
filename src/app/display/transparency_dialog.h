#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void showTransparencyDialog(QWidget* window);

} // namespace app
