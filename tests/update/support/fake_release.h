#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/support/https_test_server.h"
#include "update/updater.h"

namespace update_testing {

// An Ed25519 key pair made for this run.
class ReleaseSigner {
public:
  ReleaseSigner();
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  std::string publicKeyBase64() const;
  std::string signBase64(const std::string& message) const; // the manifest.json.sig content

private:
  struct Key;
  Key* key_;
};

std::string Sha256Hex(const std::string& data);

// A program that prints its version, padded to a few hundred kilobytes so that downloads and
// copies take many chunks. The shell stops reading at "exit".
std::string VersionScript(const std::string& version);

struct ManifestFile {
  std::string name;
  std::string version;
  std::int64_t size = 0;
  std::string sha256;                 // hex
  std::string architecture = "amd64"; // what the tests' update options install
};
// "expires" in manifest form, `days` from now (negative: in the past).
std::string ExpiryInDays(int days);
std::string ManifestJson(const std::vector<ManifestFile>& files,
                         const std::string& expires = ExpiryInDays(30));

struct ReleaseAsset {
  std::string name;
  std::string url;
  std::optional<std::int64_t> size; // absent: the key is left out
};
std::string ReleaseJson(const std::string& tag, const std::vector<ReleaseAsset>& assets,
                        const std::string& body = "Bug fixes", bool prerelease = false);

// How one path of the fake release server answers.
struct Answer {
  int status = 200;
  std::string body{};
  std::string contentType = "application/octet-stream";
  std::string redirectTo{};                // answer 302 to this address instead
  std::chrono::milliseconds stall{0};      // wait before answering
  std::size_t chunkBytes = 16384;          // body pieces the server writes
  std::chrono::milliseconds chunkDelay{0}; // pause after each piece
  std::optional<std::size_t> cutAfter{};   // close the connection after this many bytes
};

// The vendor's release server as the updater sees it: the check endpoint and the files of one
// release, each path answering as the test sets it. publish() lays out a complete, correctly
// signed release; tests then spoil single paths.
class FakeReleaseServer {
public:
  FakeReleaseServer();
  ~FakeReleaseServer();

  void set(const std::string& path, Answer answer);
  void publish(const std::string& version, const std::string& assetName, const std::string& content,
               const std::string& architecture = "amd64");
  // Signs `manifest` with this server's key and serves both files.
  void publishManifest(const std::string& manifest);

  std::string url(const std::string& path) const { return https_.url(path); }
  std::string endpoint() const { return url("/api/check-updates"); }
  const ReleaseSigner& signer() const { return signer_; }
  // Settings that trust this server and this signer, and install the amd64 file whatever the
  // machine (tests that need the real machine's choice clear `architecture`).
  update::UpdateOptions options() const;
  int requestsFor(const std::string& path) const;

private:
  void serve(const httplib::Request& request, httplib::Response& response);

  ReleaseSigner signer_;
  HttpsTestServer https_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> requests_;
  std::atomic<bool> stopping_{false};
};

} // namespace update_testing
