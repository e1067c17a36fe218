/*
 * Chooses a text prompt from the quick-action selection and puts the language into it.
 * textPromptFor asks selectedLanguage first; a hit sends the pattern through languagePrompt,
 * otherwise the general prompt is copied unchanged.
 */
#include "app/capture/prompts.h"

#include <array>

#include "app/common/text_templates.h"

namespace app::prompts {

std::optional<std::string> selectedLanguage(const std::vector<std::string>& selectedActions) {
  static constexpr std::array<std::string_view, 3> kLanguages = {"Python", "JavaScript", "C"};
  for (const auto& action : selectedActions) {
    for (const auto language : kLanguages) {
      // The selection is the outer loop, so its order decides: "C" before "Python" gives C,
      // although kLanguages lists Python first.
      if (action == language) {
        return action;
      }
    }
  }
  return std::nullopt;
}

std::string languagePrompt(std::string_view pattern, std::string_view language) {
  // One value for each of the six %s places in kLanguageTextPrompt and kAreaLanguagePrompt; a
  // pattern with another number of places would not fit this list.
  return fillTemplate(pattern, {language, language, language, language, language, language});
}

std::string languageTextPrompt(std::string_view language) {
  return languagePrompt(kLanguageTextPrompt, language);
}

std::string textPromptFor(const std::vector<std::string>& selectedActions,
                          std::string_view languagePattern, std::string_view generalPrompt) {
  if (const auto language = selectedLanguage(selectedActions)) {
    return languagePrompt(languagePattern, *language);
  }
  return std::string(generalPrompt);
}

} // namespace app::prompts
