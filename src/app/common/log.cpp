/*
 * Writes by length, so the view needs no terminating null.
 */
#include "app/common/log.h"

#include <cstdio>

namespace app {

void logLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

} // namespace app
