#include "app/quick_actions.h"

namespace app {

void toggleAction(const std::string&) {}

}  // namespace app
