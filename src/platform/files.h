#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// The whole content of a regular file, however large: ReadRegularFile without a limit, the
// failure as its text.
std::expected<std::string, std::string> ReadWholeFile(const std::string& path);

// Why a bounded read gave no content.
struct ReadFailure {
  enum class Kind { Missing, NotRegular, TooLarge, Failed };
  Kind kind = Kind::Failed;
  std::string text;
  std::int64_t size = 0; // the file's size, for TooLarge
};

// The content of a regular file of at most `maxBytes` bytes, never reading more than that. Paths
// that are not regular files (FIFOs, devices, directories) are refused before they are opened for
// reading, and the open itself cannot block, so a FIFO swapped in at the last moment is refused
// too.
std::expected<std::string, ReadFailure> ReadRegularFile(const std::string& path,
                                                        std::int64_t maxBytes);

// mkdir -p with the given mode for each directory it creates (before the umask).
std::optional<std::string> CreateDirectories(const std::string& path, mode_t mode);

// Seam for tests: how the finished temporary file is moved into place.
using RenameFunction = std::function<int(const char* from, const char* to)>;

// Writes a temporary file beside `path` and renames it over `path`, so a crash or a full disk
// never leaves a shortened file. An existing file keeps its mode; a new one gets `newFileMode`
// before the umask. A symbolic link is written through: the file it finally points at is
// replaced (temporary file in that file's directory) and the link stays a link. Returns the
// error text, or nothing.
std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& content,
                                               mode_t newFileMode,
                                               const RenameFunction& rename = {});

// WriteFileAtomically for a file that holds the user's screen or data: mode 0600 whatever the
// umask, and an existing file readable by others does not stay so. A symbolic link at `path` is
// replaced, not followed, as the screen-capture writer does: the capture file lives in the
// working directory, which may be shared, and a link someone else left there must not choose
// which file the user's screen overwrites.
std::optional<std::string> WritePrivateFileAtomically(const std::string& path,
                                                      const std::string& content,
                                                      const RenameFunction& rename = {});

} // namespace platform
