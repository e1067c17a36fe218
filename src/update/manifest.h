#pragma once

// The integrity data a release publishes beside its files:
//
//   manifest.json      {"files": [{"name": "...", "version": "1.2.0", "size": 123,
//                                  "sha256": "<64 hex digits>"}, ...]}
//   manifest.json.sig  Base64 of the 64-byte Ed25519 signature over manifest.json's exact bytes
//
// scripts/sign-release writes both.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "update/internal.h"

namespace update::detail {

struct ManifestEntry {
  std::string name;
  std::string version;
  std::int64_t size = 0;
  Sha256 sha256{};
};

// Nothing when `signatureFile` is a valid signature of `manifest` by one of `publicKeys`
// (Base64 of raw Ed25519 keys); otherwise why not.
std::optional<std::string> checkManifestSignature(const std::string& manifest,
                                                  const std::string& signatureFile,
                                                  const std::vector<std::string>& publicKeys);

// The one entry for `fileName`, which must carry `version`.
std::expected<ManifestEntry, std::string> findManifestEntry(const std::string& manifest,
                                                            const std::string& fileName,
                                                            const std::string& version);

// Strict standard Base64 (padding required; surrounding white space ignored).
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace update::detail
