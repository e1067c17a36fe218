#include "app/shell/app_state.h"

#include "app/display/theme.h"

namespace app {
namespace {
std::unique_ptr<AppState> current = std::make_unique<AppState>();
}

AppState& state() {
  return *current;
}

void ResetState() {
  current = std::make_unique<AppState>();
}

} // namespace app
