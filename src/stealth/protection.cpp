#include "stealth/protection.h"

#include <utility>

#include "stealth/linux_stealth.h"

namespace stealth {

StealthManager::StealthManager(WindowIdSource window, ProcessRunner run)
    : window_(std::move(window)), run_(std::move(run)) {}

std::expected<void, std::string> StealthManager::EnableStealth() {
  active_ = true;
  return RunWindowScript(run_, kEnableWindowHidingScript, window_ ? window_() : 0);
}

std::expected<void, std::string> StealthManager::DisableStealth() {
  active_ = false;
  return RunWindowScript(run_, kDisableWindowHidingScript, window_ ? window_() : 0);
}

StealthManager NewStealthManager(StealthManager::WindowIdSource window) {
  return StealthManager(std::move(window), TimedProcessRunner());
}

} // namespace stealth
