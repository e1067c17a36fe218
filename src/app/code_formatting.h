/*
 * Declares the entry point for the formatting options, with QWidget only forward-declared.
 */
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void showFormattingOptions(QWidget* window);

}  // namespace app
