// libFuzzer target for the update check's inputs: the release record (what decodes must survive
// a re-encoding unchanged), the manifest lookup (an entry found is the one asked for), strict
// Base64, and the signature check (a manifest signed with a fresh key verifies, one changed byte
// or a foreign key does not).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "llm/request_body.h"
#include "update/internal.h"
#include "update/manifest.h"

namespace {

using Json = nlohmann::json;
using update::detail::decodeBase64;

void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

// Owns the private key through OpenSSL's own free function; publicBase64 is the public half in the
// form the signature check is given.
struct SigningKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::string publicBase64;
};

// Keygen allocates the key because raw starts as null. The result then owns it, and raw serves
// below as a plain view of the same key.
SigningKey makeKey() {
  SigningKey made;
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY_keygen_init(context);
  EVP_PKEY_keygen(context, &raw);
  EVP_PKEY_CTX_free(context);
  made.key.reset(raw);
  // A raw Ed25519 public key is 32 bytes, so its Base64 text has 44 characters. The length goes in
  // as the buffer's capacity and comes out as the bytes written.
  unsigned char publicKey[32];
  std::size_t length = sizeof publicKey;
  EVP_PKEY_get_raw_public_key(raw, publicKey, &length);
  made.publicBase64 =
      llm::EncodeBase64(std::string_view(reinterpret_cast<char*>(publicKey), length));
  return made;
}

std::string sign(const SigningKey& key, const std::string& message) {
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest is null and the message is signed in one call
  // rather than through updates.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.key.get());
  EVP_DigestSign(context, signature, &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  return llm::EncodeBase64(std::string_view(reinterpret_cast<char*>(signature), length));
}

Json encodeRelease(const update::GitHubRelease& release) {
  // Starting from an explicit array keeps a release without assets as [], where a default value
  // would dump as null.
  Json assets = Json::array();
  for (const auto& asset : release.Assets) {
    assets.push_back({{"name", asset.Name},
                      {"browser_download_url", asset.BrowserDownloadURL},
                      {"size", asset.Size}});
  }
  return {{"tag_name", release.TagName},
          {"name", release.Name},
          {"body", release.Body},
          {"assets", assets},
          {"prerelease", release.PreRelease}};
}

bool sameRelease(const update::GitHubRelease& a, const update::GitHubRelease& b) {
  // Comparing the asset counts here keeps the index loop below within both lists. The order of the
  // assets matters too.
  if (a.TagName != b.TagName || a.Name != b.Name || a.Body != b.Body ||
      a.PreRelease != b.PreRelease || a.Assets.size() != b.Assets.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Assets.size(); ++i) {
    if (a.Assets[i].Name != b.Assets[i].Name ||
        a.Assets[i].BrowserDownloadURL != b.Assets[i].BrowserDownloadURL ||
        a.Assets[i].Size != b.Assets[i].Size) {
      return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Statics, so the keys are made once per process and shared by all inputs; foreign never signs
  // anything.
  static const SigningKey trusted = makeKey();
  static const SigningKey foreign = makeKey();
  const std::string whole(reinterpret_cast<const char*>(data), size);

  if (const auto release = update::detail::parseRelease(whole)) {
    // dump() throws on text that is not UTF-8, so a release decoded with such text ends the run
    // here as well.
    const auto again = update::detail::parseRelease(encodeRelease(*release).dump());
    if (!again || !sameRelease(*release, *again)) {
      fail("a decoded release does not survive re-encoding");
    }
  }

  if (const auto decoded = decodeBase64(whole)) {
    // The decoded bytes are compared, not the text, so the input need not be spelled the way the
    // encoder would spell it.
    const auto again = decodeBase64(llm::EncodeBase64(*decoded));
    if (!again || *again != *decoded) {
      fail("Base64 decoding is not stable");
    }
  }

  FuzzedDataProvider provider(data, size);
  const std::string name = provider.ConsumeRandomLengthString(64);
  const std::string version = provider.ConsumeRandomLengthString(16);
  const std::string manifest = provider.ConsumeRemainingBytesAsString();

  if (const auto entry = update::detail::findManifestEntry(manifest, name, version)) {
    if (entry->name != name || entry->version != version || entry->size < 0) {
      fail("the manifest lookup returned another entry");
    }
  }

  const std::string signature = sign(trusted, manifest);
  // A true result means refusal. The foreign key stands first, so passing requires the check to go
  // on to the second key.
  if (update::detail::checkManifestSignature(manifest, signature,
                                             {foreign.publicBase64, trusted.publicBase64})) {
    fail("a correctly signed manifest was refused");
  }
  if (!update::detail::checkManifestSignature(manifest, signature, {foreign.publicBase64})) {
    fail("a manifest signed by an untrusted key was accepted");
  }
  // One added space is enough: the signature covers the exact bytes, so the old one must no longer
  // fit.
  std::string changed = manifest + " ";
  if (!update::detail::checkManifestSignature(changed, signature, {trusted.publicBase64})) {
    fail("a changed manifest was accepted");
  }
  // The raw input plays the signature file here. Accepting it is right only if it is the real
  // signature or another spelling that decodes to the same bytes.
  if (!update::detail::checkManifestSignature(manifest, whole, {trusted.publicBase64}) &&
      whole != signature && decodeBase64(whole) != decodeBase64(signature)) {
    fail("an arbitrary signature file was accepted");
  }
  return 0;
}
