#include "platform/program_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// `test -f` and `test -x` as the shell evaluates them.
bool isExecutableRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

} // namespace

std::optional<std::string> WhichProgram(std::string_view name,
                                        std::optional<std::string_view> searchPath) {
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableRegularFile(path) ? std::optional(path) : std::nullopt;
  }
  std::string_view remaining = searchPath.value_or(kShellDefaultSearchPath);
  // Field splitting on ":" yields no field for an empty value; otherwise every field counts,
  // the one after a trailing colon included.
  while (!remaining.empty()) {
    const std::size_t colon = remaining.find(':');
    const std::string_view entry = remaining.substr(0, colon);
    std::string candidate = entry.empty() ? std::string(".") : std::string(entry);
    candidate += '/';
    candidate += name;
    if (isExecutableRegularFile(candidate)) {
      return candidate;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    remaining.remove_prefix(colon + 1);
    if (remaining.empty()) {
      // A trailing colon stands for one more, empty, entry.
      candidate = "./" + std::string(name);
      return isExecutableRegularFile(candidate) ? std::optional(candidate) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> WhichProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  return WhichProgram(name, path == nullptr ? std::nullopt : std::optional<std::string_view>(path));
}

} // namespace platform
