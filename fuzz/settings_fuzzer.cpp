// libFuzzer target for the settings decoder. Whatever the bytes, the record they decode to must
// encode to strict JSON, and that encoding must decode back to the very same record whatever
// record it is read over. Text without non-ASCII bytes or escapes must pass the string repair
// untouched.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "platform/json_text.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  config::Settings decoded;
  config::DecodeSettingsInto(input, decoded);
  const auto encoded = config::EncodeSettings(decoded);
  if (!encoded) {
    fail("a decoded record does not encode");
  }
  if (!nlohmann::json::accept(*encoded)) {
    fail("the encoding is not strict JSON");
  }
  // Read over a record that differs in every field, so a key the encoding lacks shows.
  config::Settings other;
  other.SelectedModel = "other";
  other.Transparency = 0.25F;
  other.PrivacyMode = !decoded.PrivacyMode;
  other.WindowWidth = decoded.WindowWidth ^ 1;
  other.WindowHeight = decoded.WindowHeight ^ 1;
  other.ZoomProtection = !decoded.ZoomProtection;
  other.SetupCompleted = !decoded.SetupCompleted;
  if (other.SelectedModel == decoded.SelectedModel) {
    other.SelectedModel = "another";
  }
  if (other.Transparency == decoded.Transparency) {
    other.Transparency = 0.5F;
  }
  config::DecodeSettingsInto(*encoded, other);
  if (!(other == decoded)) {
    fail("decode(encode(record)) differs from the record");
  }

  bool plain = true;
  for (const char c : input) {
    plain = plain && static_cast<unsigned char>(c) < 0x80 && c != '\\';
  }
  if (plain && platform::RepairJsonStrings(input) != input) {
    fail("the string repair changed plain ASCII text");
  }
  return 0;
}
