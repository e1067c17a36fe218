/*
 * Decides whether a release manifest can be believed and which of its entries describes the file
 * to install. checkManifestSignature works on the raw manifest text and must succeed before
 * findManifestEntry parses that same text, since the latter does no signature check of its own.
 * The entry it returns carries the size and SHA-256 that the installer holds the download to.
 * Failures come back as text or an empty optional, and JSON parse errors are caught rather than
 * passed on.
 */
#include "update/manifest.h"

#include "platform/crypto_library.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <limits>
#include <memory>

namespace update::detail {
namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

bool isSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The result points into the caller's text, so it is valid only as long as that text is. Trimming
// lets a key or signature file end in a newline.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Answers false for a missing library, an unusable key and a wrong signature alike; the caller
// then moves on to its next key.
bool verifiesWith(const std::string& key, const std::string& message,
                  const std::string& signature) {
  const auto& loaded = platform::Crypto();
  if (!loaded) {
    return false;
  }
  const platform::CryptoLibrary& crypto = *loaded;
  std::unique_ptr<EVP_PKEY, decltype(crypto.EVP_PKEY_free)> publicKey(
      crypto.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(key.data()),
                                         key.size()),
      crypto.EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(crypto.EVP_MD_CTX_free)> context(crypto.EVP_MD_CTX_new(),
                                                                        crypto.EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing and takes the whole
  // message in one call. Results are compared with 1 since OpenSSL may also report errors as
  // negative values, which would count as true.
  if (!publicKey || !context ||
      crypto.EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
    return false;
  }
  return crypto.EVP_DigestVerify(
             context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
             signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
             message.size()) == 1;
}

// Takes exactly 64 hex digits in either case, two for each byte: "a3" becomes 10 * 16 + 3 = 163.
std::optional<Sha256> parseHex(const std::string& text) {
  Sha256 digest{};
  if (text.size() != digest.size() * 2) {
    return std::nullopt;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

std::expected<ManifestEntry, std::string> readEntry(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::unexpected("an entry is not an object");
  }
  const auto name = value.find("name");
  const auto version = value.find("version");
  const auto architecture = value.find("architecture");
  const auto size = value.find("size");
  const auto sha256 = value.find("sha256");
  // Each field is tested for presence before its type, so an end iterator is never dereferenced
  // and the get calls below cannot meet a wrong type. A size written as 10.0 is refused, being no
  // integer.
  if (name == value.end() || !name->is_string() || version == value.end() ||
      !version->is_string() || architecture == value.end() || !architecture->is_string() ||
      size == value.end() || !size->is_number_integer() || sha256 == value.end() ||
      !sha256->is_string()) {
    return std::unexpected("an entry lacks its name, version, architecture, size or sha256");
  }
  ManifestEntry entry;
  entry.name = name->get<std::string>();
  entry.version = version->get<std::string>();
  entry.architecture = architecture->get<std::string>();
  // The parser keeps non-negative integers as unsigned, so a value above the int64 maximum would
  // turn negative in the conversion below. It has to be caught before that.
  if (size->is_number_unsigned() &&
      size->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected("the size of " + entry.name + " is out of range");
  }
  entry.size = size->get<std::int64_t>();
  const auto digest = parseHex(sha256->get<std::string>());
  // A negative size must not get through: streamToFile takes a negative limit as no limit at all.
  if (entry.size < 0 || !digest) {
    return std::unexpected("the size or sha256 of " + entry.name + " is malformed");
  }
  entry.sha256 = *digest;
  return entry;
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  text = trimmed(text);
  // Padded Base64 comes in groups of four characters, and each group decodes to three bytes.
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  const auto& crypto = platform::Crypto();
  if (!crypto) {
    return std::nullopt;
  }
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = crypto->EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                             reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  // The padding is taken off again to get the true length: an 88-character signature decodes to 66
  // bytes, less 2 for "==", which leaves 64. A 44-character key gives 33 less 1, so 32.
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

std::optional<std::string> checkManifestSignature(const std::string& manifest,
                                                  const std::string& signatureFile,
                                                  const std::vector<std::string>& publicKeys) {
  // Tested first because decodeBase64 needs the library too; without this, a missing library would
  // be reported as a malformed signature.
  if (const auto& crypto = platform::Crypto(); !crypto) {
    return "cannot check manifest.json.sig: " + crypto.error();
  }
  const auto signature = decodeBase64(signatureFile);
  if (!signature || signature->size() != kEd25519SignatureBytes) {
    return "manifest.json.sig is not a Base64 Ed25519 signature";
  }
  // Tells having no usable key apart from having keys that do not match. One matching key is
  // enough, so old and new keys can be listed side by side.
  bool anyKey = false;
  for (const std::string& encodedKey : publicKeys) {
    const auto key = decodeBase64(encodedKey);
    if (!key || key->size() != kEd25519KeyBytes) {
      continue; // a malformed key in the build settings trusts nothing
    }
    anyKey = true;
    if (verifiesWith(*key, manifest, *signature)) {
      return std::nullopt;
    }
  }
  if (!anyKey) {
    return "no release signing key is configured";
  }
  return "the manifest's signature does not match a trusted release key";
}

std::optional<std::time_t> parseUtcTime(const std::string& text) {
  // Exactly the one form sign-release writes; anything else is unreadable, not guessed at.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  // In the shape, d stands for any digit and every other character for itself. Once this loop has
  // passed, the std::stoi calls below see digits only and cannot throw.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  auto number = [&](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  std::tm parts{};
  // tm counts years from 1900 and months from 0, so "2031-04" is stored as 131 and 3.
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // A seconds value of 60 is let through for leap seconds.
  if (parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
      parts.tm_min > 59 || parts.tm_sec > 60) {
    return std::nullopt;
  }
  // timegm reads the fields as UTC; mktime would shift the expiry by the machine's time zone.
  return ::timegm(&parts);
}

std::expected<ManifestEntry, std::string>
findManifestEntry(const std::string& manifest, const std::string& fileName,
                  const std::string& version, const std::string& architecture, std::time_t now) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(manifest);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected("the manifest is not JSON");
  }
  // The order of the tests matters: looking up a key with [] throws on a JSON value such as an
  // array, and this line is outside the try block.
  if (!document.is_object() || !document.contains("files") || !document["files"].is_array()) {
    return std::unexpected("the manifest has no list of files");
  }
  const auto expires = document.find("expires");
  if (expires == document.end() || !expires->is_string()) {
    return std::unexpected("the manifest carries no expiry time");
  }
  const auto expiry = parseUtcTime(expires->get<std::string>());
  if (!expiry) {
    return std::unexpected("the manifest's expiry time is malformed");
  }
  // A manifest whose expiry equals the current second already counts as expired.
  if (*expiry <= now) {
    return std::unexpected("the signed manifest expired on " + expires->get<std::string>() +
                           "; the server is offering an out-of-date release record");
  }
  std::optional<ManifestEntry> found;
  // The loop runs on after a match, so a duplicate name or a malformed entry anywhere refuses the
  // whole manifest, and the order of entries never decides which one is used.
  for (const auto& value : document["files"]) {
    auto entry = readEntry(value);
    if (!entry) {
      return std::unexpected("the manifest is malformed: " + entry.error());
    }
    if (entry->name != fileName) {
      continue;
    }
    if (found) {
      return std::unexpected("the manifest lists " + fileName + " more than once");
    }
    found = std::move(*entry);
  }
  if (!found) {
    return std::unexpected("the manifest does not list " + fileName);
  }
  // Without this a validly signed older file could be served as the offered version.
  if (found->version != version) {
    return std::unexpected("the manifest lists " + fileName + " as version " + found->version +
                           ", not " + version);
  }
  // The file name is not signed evidence of what the file is; the entry's architecture is.
  if (found->architecture != architecture) {
    return std::unexpected("the manifest lists " + fileName + " for architecture " +
                           found->architecture + ", not " + architecture);
  }
  return *found;
}

} // namespace update::detail
