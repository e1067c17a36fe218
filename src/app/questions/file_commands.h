#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void openFile(QWidget* window);
void saveFile(QWidget* window);

} // namespace app
