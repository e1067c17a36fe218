#pragma once

// Typed questions sent to the model.

#include <string>

class QWidget;

namespace app {

void processAIQuery(const std::string& query);

} // namespace app
