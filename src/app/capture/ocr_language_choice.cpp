/*
 * Keeps the chosen OCR languages in the shared state as an optional string, with the preferences
 * file behind it. The first read fills an empty state from the file, a new choice replaces only
 * the state, and saving copies the state back to the file.
 */
#include "app/capture/ocr_language_choice.h"

#include <vector>

#include "app/common/app_state.h"
#include "config/preferences.h"
#include "ocr/languages.h"

namespace app {

std::string chosenOcrLanguages() {
  if (auto languages = state().read(&SharedFields::ocrLanguages)) {
    return *languages;
  }
  // Read once; later recognitions use the remembered choice.
  std::string languages = ocr::NormaliseLanguages(config::LoadPreferences().OcrLanguages);
  state().write(&SharedFields::ocrLanguages, std::optional<std::string>(languages));
  return languages;
}

void chooseOcrLanguages(const std::string& languages) {
  state().write(&SharedFields::ocrLanguages,
                std::optional<std::string>(ocr::NormaliseLanguages(languages)));
}

std::optional<std::string> saveChosenOcrLanguages() {
  const auto languages = state().read(&SharedFields::ocrLanguages);
  // Nothing was read or chosen in this run, so there is nothing to write, and that counts as
  // success.
  if (!languages) {
    return std::nullopt;
  }
  return config::UpdatePreferences(
      [&](config::Preferences& preferences) { preferences.OcrLanguages = *languages; });
}

std::string missingOcrLanguagesInstallCommand() {
  // Without tesseract nothing is installed but English, which the tesseract-ocr package brings.
  const std::vector<std::string> installed =
      ocr::ListInstalledLanguages().value_or(std::vector<std::string>{"eng"});
  // With "deu+eng" chosen and only "eng" installed, the command is asked for "deu" alone.
  return ocr::InstallCommandForLanguages(ocr::MissingLanguages(chosenOcrLanguages(), installed));
}

} // namespace app
