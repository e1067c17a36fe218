#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "stealth/process_runner.h"

namespace stealth {

// Marks our own window, known by its X11 id alone (whatever its title: privacy mode calls it
// "Terminal"), as a utility window that the task bar and window switcher skip, with xprop run
// directly (no shell). Success only when xprop is present, an EWMH window manager runs, and the
// properties read back as set; otherwise the error says which of these failed.
std::expected<void, std::string> MarkWindowHidden(const ProcessRunner& run, std::uint64_t windowId);

// Removes both properties again and reads back that they are gone.
std::expected<void, std::string> UnmarkWindowHidden(const ProcessRunner& run,
                                                    std::uint64_t windowId);

// Whether the window currently carries both marks (xprop read-back).
bool WindowMarkedHidden(const ProcessRunner& run, std::uint64_t windowId);

} // namespace stealth
