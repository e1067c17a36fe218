#pragma once

// The integrity data a release publishes beside its files:
//
//   manifest.json      {"expires": "2027-01-31T12:00:00Z",
//                       "files": [{"name": "...", "version": "1.2.0", "architecture": "amd64",
//                                  "size": 123, "sha256": "<64 hex digits>"}, ...]}
//   manifest.json.sig  Base64 of the 64-byte Ed25519 signature over manifest.json's exact bytes
//
// scripts/sign-release writes both.

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "update/internal.h"

namespace update::detail {

struct ManifestEntry {
  std::string name;
  std::string version;
  std::string architecture;
  std::int64_t size = 0;
  Sha256 sha256{};
};

// Nothing when `signatureFile` is a valid signature of `manifest` by one of `publicKeys`
// (Base64 of raw Ed25519 keys); otherwise why not.
std::optional<std::string> checkManifestSignature(const std::string& manifest,
                                                  const std::string& signatureFile,
                                                  const std::vector<std::string>& publicKeys);

// The one entry for `fileName`, which must carry `version` and `architecture`, in a manifest
// that has not expired at `now`. A signed manifest that never expired could be served forever
// to hold users on an old release.
std::expected<ManifestEntry, std::string>
findManifestEntry(const std::string& manifest, const std::string& fileName,
                  const std::string& version, const std::string& architecture, std::time_t now);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC) as seconds since the epoch.
std::optional<std::time_t> parseUtcTime(const std::string& text);

// Strict standard Base64 (padding required; surrounding white space ignored).
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace update::detail
