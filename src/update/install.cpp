#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/http.h"
#include "update/internal.h"
#include "update/manifest.h"
#include "update/updater.h"

namespace update {
namespace {

using detail::errnoText;

constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxSignatureBytes = 4096;

std::string verificationFailure(const std::string& cause) {
  return "download failed verification: " + cause;
}

// Removes a path when the installation returns, whatever the outcome, unless released.
class RemoveOnExit {
public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void release() { path_.clear(); }

private:
  std::string path_;
};

std::expected<std::string, std::string> createPrivateTempDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = base + "/tarnwhistle-update" + detail::randomNumber();
    if (::mkdir(path.c_str(), 0700) == 0) {
      return path;
    }
    if (errno != EEXIST) {
      return std::unexpected(errnoText("mkdir", path, errno));
    }
  }
  return std::unexpected(errnoText("mkdir", base + "/tarnwhistle-update*", EEXIST));
}

// The manifest and its signature are small; they get the check's time limit each.
std::expected<std::string, std::string> fetchSmallFile(const std::string& name,
                                                       const std::string& url, std::size_t limit,
                                                       const UpdateOptions& options) {
  if (url.empty()) {
    return std::unexpected("the release publishes no " + name);
  }
  platform::HttpRequest request;
  request.url = url;
  request.timeoutMs = options.checkTimeoutMs;
  request.httpsOnly = true;
  request.followRedirects = true;
  request.caFile = options.caFile;
  request.maxBodyBytes = limit;
  request.onResponseStart = [](long status) { return status == 200; };
  auto response = platform::PerformHttpRequest(request);
  if (!response) {
    return std::unexpected("could not fetch " + name + ": " + response.error());
  }
  if (response->status != 200) {
    return std::unexpected("could not fetch " + name + ": status " +
                           std::to_string(response->status));
  }
  return std::move(response->body);
}

std::expected<detail::ManifestEntry, std::string> signedEntryFor(const UpdateInfo& info,
                                                                 const UpdateOptions& options,
                                                                 const std::string& architecture) {
  auto manifest = fetchSmallFile("manifest.json", info.ManifestURL, kMaxManifestBytes, options);
  if (!manifest) {
    return std::unexpected(manifest.error());
  }
  auto signature =
      fetchSmallFile("manifest.json.sig", info.SignatureURL, kMaxSignatureBytes, options);
  if (!signature) {
    return std::unexpected(signature.error());
  }
  if (auto bad = detail::checkManifestSignature(*manifest, *signature, options.publicKeys)) {
    return std::unexpected(*bad);
  }
  if (info.AssetName.empty()) {
    return std::unexpected(std::string("the release does not name the file to install"));
  }
  return detail::findManifestEntry(*manifest, info.AssetName, info.LatestVersion, architecture,
                                   std::time(nullptr));
}

std::string answerLine(const std::string& answer) {
  // echo and printf("%s\n") both end the line; nothing else is tolerated.
  return answer.ends_with('\n') ? answer.substr(0, answer.size() - 1) : answer;
}

// Why `program` is not the signed `version`, or nothing; cancelled runs report kCancelledText.
std::optional<std::string> versionMismatch(const std::string& program, const std::string& version,
                                           long timeoutMs, const std::function<bool()>& cancelled) {
  const auto answer = detail::runVersionQuery(program, timeoutMs, cancelled);
  if (!answer && answer.error() == detail::kCancelledText) {
    return detail::kCancelledText;
  }
  if (!answer) {
    return "the new version does not run on this system (" + answer.error() +
           "); the current version was kept";
  }
  if (answerLine(*answer) != VersionLine(version)) {
    return "the new version reports itself as \"" + answerLine(*answer).substr(0, 200) +
           "\" instead of \"" + VersionLine(version) + "\"; the current version was kept";
  }
  return std::nullopt;
}

} // namespace

std::string VersionLine(const std::string& version) {
  return "Tarnwhistle " + version;
}

std::optional<std::string> CheckProgramVersion(const std::string& program,
                                               const std::string& version, long timeoutMs) {
  return versionMismatch(program, version, timeoutMs, {});
}

std::optional<std::string> InstallRefusal(const UpdateOptions& options) {
  if (!SelfUpdateEnabled()) {
    return kPackagedBuildMessage;
  }
  if (options.publicKeys.empty()) {
    return kNoReleaseKeyMessage;
  }
  return std::nullopt;
}

std::optional<std::string> DownloadAndInstall(const UpdateInfo& info,
                                              const ProgressCallback& progress,
                                              const UpdateOptions& options) {
  if (!info.Available) {
    return "no update available";
  }
  if (auto refusal = InstallRefusal(options)) {
    return refusal;
  }
  const detail::ActiveInstallation running;
  const auto keepGoing = [&running] { return !running.cancelled(); };
  auto tempDir = createPrivateTempDir();
  if (!tempDir) {
    return "failed to create temp directory: " + tempDir.error();
  }
  RemoveOnExit removeTempDir(*tempDir);

  // The signed manifest comes first: it says how large the file may be, so a server cannot
  // fill the disk, and a release without valid integrity data costs no download.
  const std::string architecture =
      options.architecture.empty() ? MachineArchitecture() : options.architecture;
  const auto entry = signedEntryFor(info, options, architecture);
  if (!entry) {
    return verificationFailure(entry.error());
  }
  const auto offered = ParseVersion(entry->version);
  if (!offered || !(*offered > *ParseVersion(kCurrentVersion))) {
    return "refusing to install version " + entry->version +
           ": it is not newer than the running version " + kCurrentVersion;
  }
  if (running.cancelled()) {
    return detail::kCancelledText;
  }

  const std::string downloaded = *tempDir + "/tarnwhistle-new";
  const auto streamed = detail::streamToFile(info.DownloadURL, downloaded, info.Size, progress,
                                             options, entry->size, keepGoing);
  if (!streamed) {
    if (streamed.error().text == detail::kCancelledText) {
      return detail::kCancelledText;
    }
    return streamed.error().overLimit ? verificationFailure(streamed.error().text)
                                      : "failed to download update: " + streamed.error().text;
  }
  if (streamed->bytes != entry->size) {
    return verificationFailure("received " + std::to_string(streamed->bytes) +
                               " bytes where the signed manifest lists " +
                               std::to_string(entry->size));
  }
  if (streamed->sha256 != entry->sha256) {
    return verificationFailure("the SHA-256 of " + info.AssetName +
                               " does not match the signed manifest");
  }

  const auto executable = detail::executablePath(options);
  if (!executable) {
    return "failed to get current executable path: " + executable.error();
  }
  const std::filesystem::path executableFile(*executable);
  // The verified file is copied next to the executable under a name nobody else can have
  // taken, so the final step is a rename within one file system (a temporary directory on
  // another one, tmpfs say, could never be renamed into place). The copy is hashed again, so
  // what gets installed is exactly what was verified.
  const std::string staged =
      (executableFile.parent_path() /
       ("." + executableFile.filename().string() + ".update-" + detail::randomNumber()))
          .string();
  RemoveOnExit removeStaged(staged);
  const auto copy = detail::copyBytes(downloaded, staged, detail::CopyMode::ExclusivePrivate);
  if (!copy.destinationOpened) {
    removeStaged.release(); // whatever stands at that name is not ours
  }
  if (copy.error) {
    return "failed to install update: " + *copy.error;
  }
  if (copy.sha256 != entry->sha256) {
    return "failed to install update: the copy beside the executable differs from the "
           "verified download";
  }
  if (::chmod(staged.c_str(), 0755) != 0) {
    return "failed to make update executable: " + errnoText("chmod", staged, errno);
  }

  // The old program goes only once the new one has shown that it runs here and is the version
  // the manifest signed: a file for another machine, or one that cannot start, stops here.
  if (auto mismatch = versionMismatch(staged, entry->version, options.versionCheckTimeoutMs,
                                      [&] { return !keepGoing(); })) {
    return mismatch;
  }

  const std::string backup = *executable + ".backup";
  const auto backupCopy =
      detail::copyBytes(*executable, backup, detail::CopyMode::KeepSourcePermissions);
  if (backupCopy.error) {
    // A partial backup is worthless; the executable itself was only read.
    if (backupCopy.destinationOpened) {
      ::unlink(backup.c_str());
    }
    return "failed to create backup: " + *backupCopy.error;
  }
  if (running.cancelled()) {
    ::unlink(backup.c_str());
    return detail::kCancelledText;
  }
  if (auto failure = replaceExecutable(staged, *executable, options.rename)) {
    return failure;
  }
  removeStaged.release();
  // The backup stays until the restarted program confirms that it runs (RemoveUpdateBackup);
  // RestartApplication puts it back if it does not.
  return std::nullopt;
}

} // namespace update
