/*
 * Marks and unmarks a window through the stored runner, asking the window source for the id anew
 * at each switch and passing 0 when there is no source.
 */
#include "stealth/protection.h"

#include <utility>

#include "stealth/linux_stealth.h"

namespace stealth {

StealthManager::StealthManager(WindowIdSource window, ProcessRunner run)
    : window_(std::move(window)), run_(std::move(run)) {}

std::expected<void, std::string> StealthManager::EnableStealth() {
  active_ = true;
  return MarkWindowHidden(run_, window_ ? window_() : 0);
}

std::expected<void, std::string> StealthManager::DisableStealth() {
  active_ = false;
  return UnmarkWindowHidden(run_, window_ ? window_() : 0);
}

std::expected<void, std::string> StealthManager::Reapply() {
  if (!active_) {
    return {};
  }
  const std::uint64_t id = window_ ? window_() : 0;
  // Marks still in place cost only this query; the marking runs again only when they are missing.
  if (WindowMarkedHidden(run_, id)) {
    return {};
  }
  return MarkWindowHidden(run_, id);
}

StealthManager NewStealthManager(StealthManager::WindowIdSource window) {
  return StealthManager(std::move(window), TimedProcessRunner());
}

} // namespace stealth
