#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace update {

// The version this build is; the dialogs show it too.
inline constexpr const char* kCurrentVersion = "1.0.0";

// The outcome of a release check.
struct UpdateInfo {
  bool Available = false;     // a release other than the running one is offered
  std::string CurrentVersion; // always kCurrentVersion
  std::string LatestVersion;  // the tag without one leading "v"; empty for a pre-release
  std::string DownloadURL;    // the matching release file; empty when none was found
  std::string ReleaseNotes;   // Markdown
  std::int64_t Size = 0;      // as the release states it; 0 when not stated
  // What the installation needs to check the file against the release's signed manifest.
  std::string AssetName;    // the matching file's name, as the manifest must list it
  std::string ManifestURL;  // the release's "manifest.json"; empty when it publishes none
  std::string SignatureURL; // the release's "manifest.json.sig"; empty when it publishes none
};

struct Asset {
  std::string Name;
  std::string BrowserDownloadURL;
  std::int64_t Size = 0;
};

// One release record as the endpoint answers it (the shape of a GitHub release).
struct GitHubRelease {
  std::string TagName;
  std::string Name;
  std::string Body;
  std::vector<Asset> Assets;
  bool PreRelease = false;
};

// Where updates come from and whom they must be signed by. The defaults are the product's own
// (fixed at build time); tests point them at a local server and a key pair of their own.
struct UpdateOptions {
  std::string endpointUrl = defaultEndpointUrl();
  // Base64 of raw 32-byte Ed25519 public keys; a manifest signed by any one of them is trusted.
  std::vector<std::string> publicKeys = defaultPublicKeys();
  std::string caFile;         // an extra trust anchor for HTTPS; empty = the system store
  std::string executablePath; // the file to replace; empty = the running executable
  long checkTimeoutMs = 10'000;
  long downloadTimeoutMs = 30'000;
  // How the verified file is moved over the executable; empty = rename(2).
  platform::RenameFunction rename;

  static std::string defaultEndpointUrl();
  static std::vector<std::string> defaultPublicKeys();
};

struct CheckResult {
  UpdateInfo info; // also filled as far as the check got when `error` is set
  std::optional<std::string> error;
};

// A download's progress: received bytes * 100 / stated size, not capped at 100.
using ProgressCallback = std::function<void(std::int64_t percent)>;

// Asks the release endpoint whether a release other than this one is offered.
CheckResult CheckForUpdates(const UpdateOptions& options = {});

// Downloads the release `info` describes, checks it against the release's signed manifest and
// puts it in place of the executable, keeping a backup until the new file stands there.
// Returns the error text, or nothing when the new executable is in place.
std::optional<std::string> DownloadAndInstall(const UpdateInfo& info,
                                              const ProgressCallback& progress = {},
                                              const UpdateOptions& options = {});

// Starts the executable anew (no arguments, standard streams on /dev/null) and ends this process
// with status 0. Returns only when the executable's path cannot be found.
std::optional<std::string> RestartApplication(const UpdateOptions& options = {});

// Whether this process may replace its executable: it needs to write the backup beside it and
// rename a new file over it, so what counts is the directory, not the (busy) file itself.
bool CanUpdate(const UpdateOptions& options = {});

// The word that release file names for this platform contain.
std::string getPlatformName();

// The installation's steps, each returning its error text or nothing.
std::optional<std::string> downloadFile(const std::string& url, const std::string& filepath,
                                        std::int64_t totalSize, const ProgressCallback& progress,
                                        const UpdateOptions& options = {});
std::optional<std::string> copyFile(const std::string& src, const std::string& dst);
std::optional<std::string> replaceExecutable(const std::string& oldPath, const std::string& newPath,
                                             const platform::RenameFunction& rename = {});

} // namespace update
