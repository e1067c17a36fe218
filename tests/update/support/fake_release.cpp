/*
 * Plays the release server for updater tests: it builds a release's JSON, hashes and signatures in
 * memory and answers HTTPS requests for them. publish() hashes the program, puts the hash into a
 * manifest, signs that and stores the pieces as Answers under their paths. The test's thread fills
 * this table while the server's threads read it in serve(), so mutex_ covers the table and the
 * request counts. Delays, redirects and broken connections are carried out in serve() from the
 * Answer's fields.
 */
#include "update/support/fake_release.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <thread>

namespace update_testing {
namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  // Base64 turns each started group of 3 bytes into 4 characters, so a 32-byte key needs 4 * (34 /
  // 3) = 44. EVP_EncodeBlock also writes a NUL after them, which lands on the string's own
  // terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

} // namespace

struct ReleaseSigner::Key {
  EVP_PKEY* pkey = nullptr;
};

ReleaseSigner::ReleaseSigner() : key_(new Key) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  EXPECT_NE(key_->pkey, nullptr);
}

ReleaseSigner::~ReleaseSigner() {
  EVP_PKEY_free(key_->pkey);
  delete key_;
}

std::string ReleaseSigner::publicKeyBase64() const {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->pkey, raw, &length);
  return base64(raw, length);
}

std::string ReleaseSigner::signBase64(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 hashes the message itself; for the same reason
  // the signature is made in one EVP_DigestSign call, without separate updates.
  EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->pkey);
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_DigestSign(context.get(), signature, &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return base64(signature, length) + "\n";
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first: byte 0xa7 gives "a7". The bytes are unsigned, so both indexes stay within 0
  // to 15.
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string VersionScript(const std::string& version) {
  std::string script = "#!/bin/sh\necho Tarnwhistle " + version + "\nexit 0\n";
  // 251 is prime, so the padding runs through 251 different byte values (0, 131, 11 and so on)
  // before it repeats. It is the same on each call, so a version keeps its hash.
  for (std::size_t i = 0; script.size() < 300'000; ++i) {
    script += static_cast<char>(i * 131 % 251);
  }
  return script;
}

std::string ExpiryInDays(int days) {
  // Widened before multiplying: as an int the product would overflow beyond 24855 days.
  const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm parts{};
  ::gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string ManifestJson(const std::vector<ManifestFile>& files, const std::string& expires) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& file : files) {
    list.push_back({{"name", file.name},
                    {"version", file.version},
                    {"architecture", file.architecture},
                    {"size", file.size},
                    {"sha256", file.sha256}});
  }
  // The signature covers these exact bytes, indentation and final newline included, so the text
  // must be served as returned.
  return nlohmann::ordered_json{{"expires", expires}, {"files", list}}.dump(2) + "\n";
}

std::string ReleaseJson(const std::string& tag, const std::vector<ReleaseAsset>& assets,
                        const std::string& body, bool prerelease) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& asset : assets) {
    nlohmann::ordered_json item{{"name", asset.name}, {"browser_download_url", asset.url}};
    if (asset.size) {
      item["size"] = *asset.size;
    }
    list.push_back(item);
  }
  return nlohmann::ordered_json{{"tag_name", tag},
                                {"name", "Tarnwhistle " + tag},
                                {"body", body},
                                {"prerelease", prerelease},
                                {"assets", list}}
      .dump();
}

FakeReleaseServer::FakeReleaseServer() {
  // One handler takes every GET path, so set() can add or change answers while the server runs.
  https_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
}

FakeReleaseServer::~FakeReleaseServer() {
  stopping_ = true;
}

void FakeReleaseServer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

int FakeReleaseServer::requestsFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void FakeReleaseServer::publishManifest(const std::string& manifest) {
  set("/download/manifest.json", Answer{.body = manifest, .contentType = "application/json"});
  set("/download/manifest.json.sig",
      Answer{.body = signer_.signBase64(manifest), .contentType = "text/plain"});
}

void FakeReleaseServer::publish(const std::string& version, const std::string& assetName,
                                const std::string& content, const std::string& architecture) {
  // The manifest carries the size and hash of the same content that is served below, so a later
  // set() with another body on the asset's path alone makes the download disagree with it.
  const std::string manifest =
      ManifestJson({{assetName, version, static_cast<std::int64_t>(content.size()),
                     Sha256Hex(content), architecture}});
  set("/download/" + assetName, Answer{.body = content});
  publishManifest(manifest);
  set("/api/check-updates",
      Answer{.body = ReleaseJson("v" + version,
                                 {{"manifest.json", url("/download/manifest.json"),
                                   static_cast<std::int64_t>(manifest.size())},
                                  {assetName, url("/download/" + assetName),
                                   static_cast<std::int64_t>(content.size())},
                                  {"manifest.json.sig", url("/download/manifest.json.sig"), 88}},
                                 "### Fixed\n- Faster captures"),
             .contentType = "application/json"});
}

update::UpdateOptions FakeReleaseServer::options() const {
  update::UpdateOptions options;
  options.endpointUrl = endpoint();
  options.caFile = https_.caFile();
  options.publicKeys = {signer_.publicKeyBase64()};
  options.architecture = "amd64";
  return options;
}

void FakeReleaseServer::serve(const httplib::Request& request, httplib::Response& response) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests answered with 404 count too.
    ++requests_[request.path];
    const auto found = answers_.find(request.path);
    if (found == answers_.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    // A copy, so the lock is not held during the stall or the transfer and set() can replace the
    // answer meanwhile.
    answer = found->second;
  }
  const auto stallEnd = std::chrono::steady_clock::now() + answer.stall;
  // Sleeps in 10 ms steps so that stopping_ ends a long stall early.
  while (std::chrono::steady_clock::now() < stallEnd && !stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!answer.redirectTo.empty()) {
    response.set_redirect(answer.redirectTo);
    return;
  }
  response.status = answer.status;
  if (answer.body.empty()) {
    response.set_content("", answer.contentType);
    return;
  }
  // The provider runs after serve() has returned, so it shares ownership of the body. answer.body
  // has been moved from, so the lambda must read body instead.
  auto body = std::make_shared<std::string>(std::move(answer.body));
  response.set_content_provider(
      body->size(), answer.contentType,
      [this, body, answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (answer.cutAfter && offset >= *answer.cutAfter) {
          return false; // drops the connection mid-body
        }
        // With a 40000-byte body, 16384-byte chunks and cutAfter 20000 the pieces are 16384 and
        // 3616 bytes; the next call sees offset 20000 and drops the connection, though the full
        // length was announced.
        std::size_t piece = std::min({length, answer.chunkBytes, body->size() - offset});
        if (answer.cutAfter) {
          piece = std::min(piece, *answer.cutAfter - offset);
        }
        sink.write(body->data() + offset, piece);
        // The pause follows each piece: 488000 bytes in 5120-byte chunks make 96 pieces, so 1 s
        // each adds about 96 s.
        if (answer.chunkDelay.count() > 0 && !stopping_) {
          std::this_thread::sleep_for(answer.chunkDelay);
        }
        return true;
      });
}

} // namespace update_testing
