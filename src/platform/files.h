#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// The whole content of a regular file; an error text for a missing, unreadable or non-regular
// path (a directory, say).
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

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

// WriteFileAtomically for a file that holds the user's screen or data: mode 0600 whatever the
// umask, and an existing file readable by others does not stay so.
std::optional<std::string> WritePrivateFileAtomically(const std::string& path,
                                                      const std::string& content,
                                                      const RenameFunction& rename = {});

} // namespace platform
