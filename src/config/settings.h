#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace config {

// The user's persistent choices; the field order is the file's key order.
struct Settings {
  std::string SelectedModel = "llava:latest";
  float Transparency = 1.0F;
  bool PrivacyMode = false;
  std::int64_t WindowWidth = 900;
  std::int64_t WindowHeight = 700;
  bool ZoomProtection = false;
  bool SetupCompleted = false;

  // Each update saves at once; a failed save is dropped on purpose (the running program keeps
  // the value in memory and the next start shows the old one).
  void UpdateModel(const std::string& model);
  void UpdateTransparency(float transparency);
  void UpdatePrivacyMode(bool enabled);
  void UpdateWindowSize(std::int64_t width, std::int64_t height);
  void UpdateZoomProtection(bool enabled);
  void UpdateSetupCompleted(bool completed);

  bool operator==(const Settings&) const = default;
};

// $HOME/.tarnwhistle/config.json, or .tarnwhistle/config.json relative to the working directory
// when HOME is not set.
std::string GetConfigPath();

// Settings files larger than this are not read at all.
inline constexpr std::int64_t kLargestSettingsFile = std::int64_t{1} << 20;

struct LoadedSettings {
  Settings settings;
  // Why the file was not used, when that is worth a log line (a missing file is not).
  std::optional<std::string> problem;
};

// Never fails: missing, unreadable, non-regular, oversized or malformed files give the defaults
// (overlaid with whatever part of the file is usable).
LoadedSettings LoadSettingsReporting();
Settings LoadSettings();

// Returns the error text, or nothing on success.
std::optional<std::string> SaveSettings(const Settings& settings);

// The exact bytes the file holds for a record (an error for a transparency that JSON cannot
// hold, such as NaN), and the decoding of such bytes over a record. Bytes inside strings that are
// not UTF-8, and \u escapes of unpaired surrogates, read as U+FFFD like Go's decoder reads them,
// so one stray byte never costs the other settings.
std::expected<std::string, std::string> EncodeSettings(const Settings& settings);
void DecodeSettingsInto(const std::string& json, Settings& settings);

} // namespace config
