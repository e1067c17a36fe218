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

// What `tarnwhistle --version` prints for `version` (without the line end): the product name,
// one space, the version. An installation requires exactly this from the new program.
std::string VersionLine(const std::string& version);

// Whether this build replaces its own executable at all (the TARNWHISTLE_SELF_UPDATE build
// option). Packaged builds leave that to the package manager and never contact the endpoint.
bool SelfUpdateEnabled();

// What "Check for Updates" says in a build without self-update.
inline constexpr const char* kPackagedBuildMessage =
    "This copy of Tarnwhistle is updated by your package manager; use it to get new versions.";

// Why an installation is refused when the build trusts no release key.
inline constexpr const char* kNoReleaseKeyMessage =
    "This build has no release key, so updates cannot be verified; download the new version "
    "yourself.";

// The outcome of a release check.
struct UpdateInfo {
  bool Available = false;     // a release newer than the running one is offered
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
  // A download may take long on a slow link but must keep moving: it is abandoned when fewer
  // than stallBytesPerSecond arrive for stallSeconds in a row, and in any case after the ceiling.
  long downloadCeilingMs = 600'000;
  long stallBytesPerSecond = 1024;
  long stallSeconds = 30;
  // How long the staged file may take to answer --version.
  long versionCheckTimeoutMs = 10'000;
  // How long the restarted program has to confirm its start (RemoveUpdateBackup) before the
  // previous version is put back.
  long restartConfirmTimeoutMs = 60'000;
  // The architecture whose file is installed ("amd64", "arm64", ...); empty = this machine's.
  std::string architecture;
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

// Asks the release endpoint whether a release newer than this one is offered.
CheckResult CheckForUpdates(const UpdateOptions& options = {});

// Why this build will not install updates (no trusted release key, self-update off), or
// nothing. The offer dialog can show it before the user presses anything.
std::optional<std::string> InstallRefusal(const UpdateOptions& options = {});

// Downloads the release `info` describes, checks it against the release's signed manifest
// (signature, expiry, file, architecture, version, size, SHA-256), proves that the new file runs
// and answers --version with the signed version, and puts it in place of the executable. The
// backup of the previous executable stays beside it until the restarted program confirms its
// start (RemoveUpdateBackup). Returns the error text, or nothing when the new executable is in
// place. Every temporary and staged file is removed on every error path.
std::optional<std::string> DownloadAndInstall(const UpdateInfo& info,
                                              const ProgressCallback& progress = {},
                                              const UpdateOptions& options = {});

// Ends a running DownloadAndInstall (from any thread, e.g. when the program quits) and waits,
// briefly, until it has removed its files. The installation then fails with "update cancelled".
// Later installations are not affected.
void CancelInstallation();

// Starts the executable anew (no arguments, standard streams on /dev/null) and, once the new
// program has confirmed its start by removing the update backup, ends this process with status
// 0. When the new program cannot be started, ends before confirming, or does not confirm in
// time, the backup is put back in place of the executable and the error is returned; this
// process keeps running. Without a backup (no update was installed) it ends once the new
// program is started.
std::optional<std::string> RestartApplication(const UpdateOptions& options = {});

// Called by the program once its window is up: the update that started it is confirmed, so the
// backup of the previous version is no longer needed. Harmless when there is none.
void RemoveUpdateBackup(const UpdateOptions& options = {});

// Whether this process may replace its executable: it needs to write the backup beside it and
// rename a new file over it, so what counts is the directory, not the (busy) file itself.
bool CanUpdate(const UpdateOptions& options = {});

// The word that release file names for this platform contain.
std::string getPlatformName();

// This machine's architecture in release-file spelling ("amd64", "arm64", "386", "arm",
// "riscv64", ...), from uname(2).
std::string MachineArchitecture();

// Whether a release file is the Linux build for `architecture`: its name ends in
// "linux-<spelling>" for one of the architecture's spellings ("amd64" or "x86_64", "arm64" or
// "aarch64", ...), exactly.
bool IsAssetFor(const std::string& assetName, const std::string& architecture);

// Runs `program --version` as an installation does before the swap (no shell, PATH alone,
// `timeoutMs`) and checks that it exits 0 having printed exactly VersionLine(version). Returns
// why not, or nothing.
std::optional<std::string> CheckProgramVersion(const std::string& program,
                                               const std::string& version, long timeoutMs);

// A MAJOR.MINOR.PATCH version, each part decimal digits.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};
std::optional<Version> ParseVersion(const std::string& text);

// The installation's steps, each returning its error text or nothing.
std::optional<std::string> downloadFile(const std::string& url, const std::string& filepath,
                                        std::int64_t totalSize, const ProgressCallback& progress,
                                        const UpdateOptions& options = {});
std::optional<std::string> copyFile(const std::string& src, const std::string& dst);
std::optional<std::string> replaceExecutable(const std::string& oldPath, const std::string& newPath,
                                             const platform::RenameFunction& rename = {});

} // namespace update
