#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "stealth/process_runner.h"

namespace stealth {

// The shell scripts that mark the main window as a utility window the task bar skips, and
// undo it. Each takes the X11 id of our own window as its first argument: the name search
// alone would also catch any other window whose title happens to contain "Tarnwhistle" (or
// Qt's own hidden helper windows, which xdotool matches without regard to case).
extern const char* const kEnableWindowHidingScript;
extern const char* const kDisableWindowHidingScript;

// Runs `script` as `bash -c script bash <windowId>`, discarding its output. Success is exit
// status 0; otherwise the error is "exit status N" or why bash could not be started.
std::expected<void, std::string> RunWindowScript(const ProcessRunner& run, const char* script,
                                                 std::uint64_t windowId);

} // namespace stealth
