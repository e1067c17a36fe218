#include "app/capture/ocr_language_choice.h"

#include <mutex>
#include <vector>

#include "app/shell/app_state.h"
#include "config/preferences.h"
#include "ocr/languages.h"

namespace app {
namespace {

// Held across a save's read and write, so that two saves never interleave and one cannot bring
// back what the other replaced.
std::mutex savingMutex;

} // namespace

std::string chosenOcrLanguages() {
  if (auto languages = state().read(&SharedFields::ocrLanguages)) {
    return *languages;
  }
  return ocr::NormaliseLanguages(config::LoadPreferences().OcrLanguages);
}

void chooseOcrLanguages(const std::string& languages) {
  state().write(&SharedFields::ocrLanguages,
                std::optional<std::string>(ocr::NormaliseLanguages(languages)));
}

std::optional<std::string> saveChosenOcrLanguages() {
  const std::lock_guard lock(savingMutex);
  const auto languages = state().read(&SharedFields::ocrLanguages);
  if (!languages) {
    return std::nullopt;
  }
  config::Preferences preferences = config::LoadPreferences();
  preferences.OcrLanguages = *languages;
  return config::SavePreferences(preferences);
}

std::string missingOcrLanguagesInstallCommand() {
  // Without tesseract nothing is installed but English, which the tesseract-ocr package brings.
  const std::vector<std::string> installed =
      ocr::ListInstalledLanguages().value_or(std::vector<std::string>{"eng"});
  return ocr::InstallCommandForLanguages(ocr::MissingLanguages(chosenOcrLanguages(), installed));
}

} // namespace app
