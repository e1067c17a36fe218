/*
 * Replaces the one shared state on reset, which leaves earlier state() references dangling.
 */
#include "app/app_state.h"

#include "app/theme.h"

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
