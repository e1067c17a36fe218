#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// The whole content of a regular file; an error text for a missing, unreadable or non-regular
// path (a directory, say), or for one longer than `maxBytes` when that is not 0.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path,
                                                      std::size_t maxBytes = 0);

// mkdir -p with the given mode for each directory it creates (before the umask).
std::optional<std::string> CreateDirectories(const std::string& path, mode_t mode);

// Seam for tests: how the finished temporary file is moved into place.
using RenameFunction = std::function<int(const char* from, const char* to)>;

// Writes a temporary file beside `path` and renames it over `path`, so a crash or a full disk
// never leaves a shortened file. An existing file keeps its mode; a new one gets `newFileMode`
// before the umask. Returns the error text, or nothing.
std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& content,
                                               mode_t newFileMode,
                                               const RenameFunction& rename = {});

} // namespace platform
