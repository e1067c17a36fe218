/*
 * Moves the settings record between memory and a JSON file under the home directory. Loading
 * starts from the record's defaults and lets the decoder overwrite what the file provides, while
 * saving encodes the whole record and replaces the file. Each update method changes its own field
 * first and then saves the entire record, so the file also receives the other fields as they stand
 * in memory.
 */
#include "config/settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace config {

std::string GetConfigPath() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one, giving a path relative to the working directory.
  const std::filesystem::path dir = (home != nullptr && *home != '\0')
                                        ? std::filesystem::path(home) / ".tarnwhistle"
                                        : std::filesystem::path(".tarnwhistle");
  return (dir / "config.json").string();
}

LoadedSettings LoadSettingsReporting() {
  LoadedSettings loaded;
  auto content = platform::ReadRegularFile(GetConfigPath(), kLargestSettingsFile);
  if (content) {
    DecodeSettingsInto(*content, loaded.settings);
  } else if (content.error().kind != platform::ReadFailure::Kind::Missing) {
    loaded.problem = "settings not used, defaults apply: " + content.error().text;
  }
  return loaded;
}

Settings LoadSettings() {
  return LoadSettingsReporting().settings;
}

std::optional<std::string> SaveSettings(const Settings& settings) {
  const std::filesystem::path path = GetConfigPath();
  // Encoding comes first, so a record that cannot be expressed as JSON returns its error before
  // the directory or the file is touched.
  auto encoded = EncodeSettings(settings);
  if (!encoded) {
    return encoded.error();
  }
  // A failure here shows up as the write's own error just below.
  platform::CreateDirectories(path.parent_path().string(), 0755);
  return platform::WriteFileAtomically(path.string(), *encoded, 0644);
}

void Settings::UpdateModel(const std::string& model) {
  SelectedModel = model;
  SaveSettings(*this);
}

void Settings::UpdateTransparency(float transparency) {
  Transparency = transparency;
  SaveSettings(*this);
}

void Settings::UpdatePrivacyMode(bool enabled) {
  PrivacyMode = enabled;
  SaveSettings(*this);
}

void Settings::UpdateWindowSize(std::int64_t width, std::int64_t height) {
  WindowWidth = width;
  WindowHeight = height;
  SaveSettings(*this);
}

void Settings::UpdateZoomProtection(bool enabled) {
  ZoomProtection = enabled;
  SaveSettings(*this);
}

void Settings::UpdateSetupCompleted(bool completed) {
  SetupCompleted = completed;
  SaveSettings(*this);
}

} // namespace config
