#include "platform/http.h"
#include "update/internal.h"
#include "update/updater.h"

namespace update {
namespace {

// A release record with notes is a few kilobytes; a far larger answer is not one, and reading
// it whole would only cost memory and a frozen dialog later.
constexpr std::size_t kMaxReleaseAnswerBytes = 1 << 20;

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kSignatureName = "manifest.json.sig";

void findSignedManifest(const std::vector<Asset>& assets, UpdateInfo& info) {
  for (const Asset& asset : assets) {
    if (asset.Name == kManifestName && info.ManifestURL.empty()) {
      info.ManifestURL = asset.BrowserDownloadURL;
    } else if (asset.Name == kSignatureName && info.SignatureURL.empty()) {
      info.SignatureURL = asset.BrowserDownloadURL;
    }
  }
}

} // namespace

std::string getPlatformName() {
  return "linux";
}

CheckResult CheckForUpdates(const UpdateOptions& options) {
  CheckResult result;
  UpdateInfo& info = result.info;
  info.CurrentVersion = kCurrentVersion;
  if (!SelfUpdateEnabled()) {
    result.error = kPackagedBuildMessage;
    return result;
  }

  platform::HttpRequest request;
  request.url = options.endpointUrl;
  request.timeoutMs = options.checkTimeoutMs;
  request.httpsOnly = true;
  request.followRedirects = true;
  request.caFile = options.caFile;
  request.maxBodyBytes = kMaxReleaseAnswerBytes;
  // An error page is never read, however long it is.
  request.onResponseStart = [](long status) { return status == 200; };
  const auto response = platform::PerformHttpRequest(request);
  if (!response) {
    result.error = "failed to check for updates: " + response.error();
    return result;
  }
  if (response->status != 200) {
    result.error = "update server returned status " + std::to_string(response->status);
    return result;
  }
  const auto release = detail::parseRelease(response->body);
  if (!release) {
    result.error = "failed to parse update response: " + release.error();
    return result;
  }
  if (release->PreRelease) {
    return result;
  }

  info.LatestVersion = release->TagName;
  if (info.LatestVersion.starts_with('v')) {
    info.LatestVersion.erase(0, 1);
  }
  info.ReleaseNotes = release->Body;
  const auto latest = ParseVersion(info.LatestVersion);
  if (!latest) {
    result.error = "the update server offers version \"" + info.LatestVersion +
                   "\", which is not of the form MAJOR.MINOR.PATCH";
    return result;
  }
  // Only a newer release is offered: an older or equal one is never a reason to replace this
  // program, whatever the server says.
  if (!(*latest > *ParseVersion(kCurrentVersion))) {
    return result;
  }

  info.Available = true;
  const std::string architecture =
      options.architecture.empty() ? MachineArchitecture() : options.architecture;
  for (const Asset& asset : release->Assets) {
    if (IsAssetFor(asset.Name, architecture)) {
      info.DownloadURL = asset.BrowserDownloadURL;
      info.Size = asset.Size;
      info.AssetName = asset.Name;
      break;
    }
  }
  findSignedManifest(release->Assets, info);
  if (info.DownloadURL.empty()) {
    result.error = "no download available for platform " + getPlatformName() + "-" + architecture;
  }
  return result;
}

} // namespace update
