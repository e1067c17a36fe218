#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void toggleAction(const std::string& action);

} // namespace app
