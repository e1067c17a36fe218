#pragma once

// The program's diagnostic log on standard output.

#include <string_view>

namespace app {

// One diagnostic line on standard output, flushed at once so it is never lost or reordered
// against a child process's output.
void logLine(std::string_view line);

} // namespace app
