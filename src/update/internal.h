#pragma once

// Pieces the update module's files share; not for use outside update/.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/updater.h"

namespace update::detail {

using Sha256 = std::array<unsigned char, 32>;

// "op path: strerror(error)", the way the system's own tools word a failed call.
std::string errnoText(std::string_view op, const std::string& path, int error);

// The release record the endpoint answers, read with the leniency of the usual JSON decoders:
// keys exact or case-insensitive, null or missing = empty, a wrong type = unreadable.
std::expected<GitHubRelease, std::string> parseRelease(const std::string& json);

// The running executable (or the one the options name), as it was started.
std::expected<std::string, std::string> executablePath(const UpdateOptions& options);

// A random decimal number for unguessable file names.
std::string randomNumber();

struct StreamedFile {
  std::int64_t bytes = 0;
  Sha256 sha256{};
};

struct StreamFailure {
  std::string text;
  bool overLimit = false; // the body grew past `byteLimit`
};

// downloadFile with the SHA-256 of what was written and an optional ceiling (-1 = none) past
// which the transfer is abandoned before the excess reaches the disk. `keepGoing`, when set, is
// asked during the transfer; false abandons it with the text "update cancelled".
std::expected<StreamedFile, StreamFailure>
streamToFile(const std::string& url, const std::string& filepath, std::int64_t totalSize,
             const ProgressCallback& progress, const UpdateOptions& options, std::int64_t byteLimit,
             const std::function<bool()>& keepGoing = {});

inline constexpr const char* kCancelledText = "update cancelled";

// Marks an installation as running for as long as it lives, so CancelInstallation can stop it
// and wait for its cleanup.
class ActiveInstallation {
public:
  ActiveInstallation();
  ~ActiveInstallation();
  ActiveInstallation(const ActiveInstallation&) = delete;
  ActiveInstallation& operator=(const ActiveInstallation&) = delete;
  bool cancelled() const;

private:
  std::uint64_t generation_ = 0;
};

// Runs `program --version` directly (no shell) with an environment of PATH alone, standard input
// and error on /dev/null, and returns what it printed when it exits with status 0 within
// `timeoutMs`; otherwise why not. `cancelled` is polled while it runs.
std::expected<std::string, std::string> runVersionQuery(const std::string& program, long timeoutMs,
                                                        const std::function<bool()>& cancelled);

enum class CopyMode {
  KeepSourcePermissions, // create or truncate, then take the source's permission bits
  ExclusivePrivate,      // a new file only (never one that exists), owner-only
};

struct CopyResult {
  std::optional<std::string> error;
  bool destinationOpened = false; // the destination may hold a partial copy
  Sha256 sha256{};                // of the bytes copied, when there is no error
};

// Copies and hashes in one pass, and syncs the copy before reporting success.
CopyResult copyBytes(const std::string& src, const std::string& dst, CopyMode mode);

} // namespace update::detail
