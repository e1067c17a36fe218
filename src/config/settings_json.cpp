/*
 * Turns a settings record into JSON text and lays JSON text over an existing record. Encoding
 * builds the text by hand in a fixed key order. Decoding repairs the strings, parses them without
 * exceptions and sends each member through a table of names and fields to the assign overload for
 * that field's type. A member that does not fit changes nothing, so the values already in the
 * record survive.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "platform/json_text.h"

namespace config {
namespace {

using Json = nlohmann::ordered_json;

// Folds only A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool sameKeyIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A value of the wrong type leaves its field untouched, like a typed decoder that reports the
// mismatch and carries on with the remaining keys.
void assign(const Json& value, std::string& field) {
  if (value.is_string()) {
    field = value.get<std::string>();
  }
}

void assign(const Json& value, bool& field) {
  if (value.is_boolean()) {
    field = value.get<bool>();
  }
}

void assign(const Json& value, std::int64_t& field) {
  // is_number_integer is also true for unsigned values, so these are excluded here and
  // range-checked below. The parser stores -5 as signed and 900 as unsigned, while 900.0 is a
  // float and leaves the field alone.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    field = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would turn negative in the cast, so it is ignored.
    if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      field = static_cast<std::int64_t>(unsignedValue);
    }
  }
}

void assign(const Json& value, float& field) {
  if (!value.is_number()) {
    return;
  }
  const double number = value.get<double>();
  const auto narrowed = static_cast<float>(number);
  // Both forms are checked because 1e39 is finite as a double but becomes infinite as a float.
  if (std::isfinite(number) && std::isfinite(narrowed)) {
    field = narrowed;
  }
}

// The names here must stay equal to the keys EncodeSettings writes, since the two lists are
// separate.
template <typename Visitor> void forEachField(Settings& settings, Visitor&& visit) {
  visit("selected_model", settings.SelectedModel);
  visit("transparency", settings.Transparency);
  visit("privacy_mode", settings.PrivacyMode);
  visit("window_width", settings.WindowWidth);
  visit("window_height", settings.WindowHeight);
  visit("zoom_protection", settings.ZoomProtection);
  visit("setup_completed", settings.SetupCompleted);
}

// Applies one member: an exact key match wins, otherwise the first field whose key matches
// without regard to letter case.
void applyMember(const std::string& key, const Json& value, Settings& settings) {
  if (value.is_null()) {
    return;
  }
  bool matched = false;
  forEachField(settings, [&](std::string_view name, auto& field) {
    if (!matched && name == key) {
      assign(value, field);
      // Set even when assign rejected the value's type, so the second pass does not try the member
      // again.
      matched = true;
    }
  });
  forEachField(settings, [&](std::string_view name, auto& field) {
    if (!matched && sameKeyIgnoringCase(name, key)) {
      assign(value, field);
      matched = true;
    }
  });
}

} // namespace

std::expected<std::string, std::string> EncodeSettings(const Settings& settings) {
  auto transparency = platform::FormatJsonFloat32(settings.Transparency);
  if (!transparency) {
    return std::unexpected(transparency.error());
  }
  std::string out = "{\n  \"selected_model\": ";
  platform::AppendJsonString(out, settings.SelectedModel);
  out += ",\n  \"transparency\": " + *transparency;
  out += std::string(",\n  \"privacy_mode\": ") + (settings.PrivacyMode ? "true" : "false");
  out += ",\n  \"window_width\": " + std::to_string(settings.WindowWidth);
  out += ",\n  \"window_height\": " + std::to_string(settings.WindowHeight);
  out += std::string(",\n  \"zoom_protection\": ") + (settings.ZoomProtection ? "true" : "false");
  out += std::string(",\n  \"setup_completed\": ") + (settings.SetupCompleted ? "true" : "false");
  out += "\n}";
  return out;
}

void DecodeSettingsInto(const std::string& json, Settings& settings) {
  // Malformed text yields a discarded value instead of an exception; that is not an object, so the
  // record stays as it was.
  const Json document =
      Json::parse(platform::RepairJsonStrings(json), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return;
  }
  for (const auto& [key, value] : document.items()) {
    applyMember(key, value, settings);
  }
}

} // namespace config
