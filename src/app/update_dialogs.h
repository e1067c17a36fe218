/*
 * Declares the update check's entry point, which takes a window pointer.
 */
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void checkForUpdates(QWidget* window);

}  // namespace app
