#pragma once

// The quick language actions (Python, JavaScript, C, ...) and their buttons.

#include <string>

class QWidget;

namespace app {

void toggleAction(const std::string& action);

} // namespace app
