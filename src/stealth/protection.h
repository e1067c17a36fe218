#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "stealth/process_runner.h"

namespace stealth {

// Hides the main window from task bars and window lists on X11. The window is known by its X11
// id alone, asked for at each switch because the toolkit may give the window a new native
// handle. Each switch blocks on xprop runs: call it off the UI thread.
class StealthManager {
public:
  using WindowIdSource = std::function<std::uint64_t()>;

  StealthManager(WindowIdSource window, ProcessRunner run);

  // Each switch records the new state before its script runs, so after a failed enabling the
  // next switch disables (and clears whatever part of the script did get through).
  std::expected<void, std::string> EnableStealth();
  std::expected<void, std::string> DisableStealth();
  bool IsActive() const { return active_; }
  // While active, puts the marks back if the window lost them (a window manager may rewrite
  // _NET_WM_STATE, and the toolkit a re-created native window); the program calls this every
  // few seconds. Nothing happens while inactive.
  std::expected<void, std::string> Reapply();

private:
  WindowIdSource window_;
  bool active_ = false;
  ProcessRunner run_;
};

// An inactive manager for the window, running the real tools.
StealthManager NewStealthManager(StealthManager::WindowIdSource window);

} // namespace stealth
