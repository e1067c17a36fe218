#pragma once

#include <QString>
#include <string>

class QWidget;

namespace app {

void processAIQuery(const std::string& query);

} // namespace app
