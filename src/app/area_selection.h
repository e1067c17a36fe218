/*
 * Declares the screenshot call, with QWidget only forward-declared for its pointer.
 */
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void takeInteractiveScreenshot(QWidget* window);

}  // namespace app
