/*
 * Turns the JSON text of a release record into a GitHubRelease, or into error text for the caller.
 * parseRelease parses the whole text first, then walks the top-level members and passes the ones
 * it knows to readers that check the JSON type before they write a field. A reader meeting a wrong
 * type throws through mismatch, which abandons the half-filled record. Unknown keys are skipped
 * and missing ones leave the field's default, so success means only that the types fitted.
 */
#include <nlohmann/json.hpp>

#include <cctype>
#include <limits>
#include <string_view>

#include "update/internal.h"

namespace update::detail {
namespace {

using Json = nlohmann::ordered_json;

// Thrown inside this file only; parseRelease turns it into the error text.
struct TypeMismatch {
  std::string message;
};

// The three number kinds share one word, so 1.5 offered as a size is reported as "number into ...
// int64". Null ends up in the default branch.
const char* kindOf(const Json& value) {
  switch (value.type()) {
  case Json::value_t::string:
    return "string";
  case Json::value_t::boolean:
    return "bool";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
  case Json::value_t::number_float:
    return "number";
  case Json::value_t::array:
    return "array";
  case Json::value_t::object:
    return "object";
  default:
    return "null";
  }
}

[[noreturn]] void mismatch(const Json& value, std::string_view field, std::string_view wanted) {
  throw TypeMismatch{"json: cannot unmarshal " + std::string(kindOf(value)) + " into field " +
                     std::string(field) + " of type " + std::string(wanted)};
}

// Ignores letter case but nothing else: "TAG_NAME" matches "tag_name", "tagname" does not.
bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, and bytes of a UTF-8 key are negative where
    // char is signed, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A JSON null leaves the field as it was, as the usual decoders do.
void readString(const Json& value, std::string_view field, std::string& out) {
  if (value.is_null()) {
    return;
  }
  if (!value.is_string()) {
    mismatch(value, field, "string");
  }
  out = value.get<std::string>();
}

void readBool(const Json& value, std::string_view field, bool& out) {
  if (value.is_null()) {
    return;
  }
  if (!value.is_boolean()) {
    mismatch(value, field, "bool");
  }
  out = value.get<bool>();
}

void readInt64(const Json& value, std::string_view field, std::int64_t& out) {
  if (value.is_null()) {
    return;
  }
  // is_number_integer is also true for unsigned values, so they are excluded here and
  // range-checked below. The parser stores -5 as signed, which takes this branch, and 123 as
  // unsigned, which takes the next one. 9223372036854775807 still fits there; one more falls
  // through to the mismatch.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<std::int64_t>();
    return;
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return;
  }
  // Fractions, exponents and numbers beyond 64 bits are not a byte count.
  mismatch(value, field, "int64");
}

Asset readAsset(const Json& value) {
  Asset asset;
  // A null element still yields an asset, with empty strings and size 0, so the list keeps its
  // length.
  if (value.is_null()) {
    return asset;
  }
  if (!value.is_object()) {
    mismatch(value, "assets", "Asset");
  }
  for (const auto& [key, member] : value.items()) {
    if (sameKey(key, "name")) {
      readString(member, "assets.name", asset.Name);
    } else if (sameKey(key, "browser_download_url")) {
      readString(member, "assets.browser_download_url", asset.BrowserDownloadURL);
    } else if (sameKey(key, "size")) {
      readInt64(member, "assets.size", asset.Size);
    }
  }
  return asset;
}

void readAssets(const Json& value, std::vector<Asset>& out) {
  if (value.is_null()) {
    out.clear();
    return;
  }
  if (!value.is_array()) {
    mismatch(value, "assets", "[]Asset");
  }
  // Clearing first makes a second spelling of the key, such as "Assets" after "assets", replace
  // the list instead of adding to it.
  out.clear();
  for (const auto& element : value) {
    out.push_back(readAsset(element));
  }
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; users need the rest.
std::string withoutExceptionTag(const std::string& message) {
  if (!message.empty() && message.front() == '[') {
    // The search includes the space, and the +2 skips both characters. A message without that pair
    // is returned whole.
    const auto end = message.find("] ");
    if (end != std::string::npos) {
      return message.substr(end + 2);
    }
  }
  return message;
}

} // namespace

std::expected<GitHubRelease, std::string> parseRelease(const std::string& json) {
  Json document;
  try {
    document = Json::parse(json);
  } catch (const Json::exception& error) {
    return std::unexpected(withoutExceptionTag(error.what()));
  }
  GitHubRelease release;
  // A bare null is accepted as an empty record, in line with null members; other non-objects are
  // errors.
  if (document.is_null()) {
    return release;
  }
  if (!document.is_object()) {
    return std::unexpected(std::string("json: cannot unmarshal ") + kindOf(document) +
                           " into a release record");
  }
  try {
    // Keys are taken in document order, so of two spellings of one key the later one wins.
    for (const auto& [key, value] : document.items()) {
      if (sameKey(key, "tag_name")) {
        readString(value, "tag_name", release.TagName);
      } else if (sameKey(key, "name")) {
        readString(value, "name", release.Name);
      } else if (sameKey(key, "body")) {
        readString(value, "body", release.Body);
      } else if (sameKey(key, "assets")) {
        readAssets(value, release.Assets);
      } else if (sameKey(key, "prerelease")) {
        readBool(value, "prerelease", release.PreRelease);
      }
    }
  } catch (const TypeMismatch& error) {
    return std::unexpected(error.message);
  }
  return release;
}

} // namespace update::detail
