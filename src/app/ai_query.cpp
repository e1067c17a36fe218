#include "app/ai_query.h"

namespace app {

void processAIQuery(const std::string&) {}

}  // namespace app
