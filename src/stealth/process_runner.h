#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace stealth {

// Runs a program with an argument list and waits for it. Tests substitute their own.
using ProcessRunner = std::function<platform::ProcessResult(
    const std::string& program, const std::vector<std::string>& arguments)>;

// The real runner. A child still running after `limit` is killed, so neither the window's
// event loop nor a monitor can hang on a stuck tool.
ProcessRunner TimedProcessRunner(std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether a finished run counts as success: started, not killed, exit status 0.
bool Succeeded(const platform::ProcessResult& result);

} // namespace stealth
