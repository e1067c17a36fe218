#include "app/capture/prompts.h"

#include <array>

#include "app/capture/capture_texts.h"

namespace app::prompts {

std::optional<std::string> selectedLanguage(const std::vector<std::string>& selectedActions) {
  static constexpr std::array<std::string_view, 3> kLanguages = {"Python", "JavaScript", "C"};
  for (const auto& action : selectedActions) {
    for (const auto language : kLanguages) {
      if (action == language) {
        return action;
      }
    }
  }
  return std::nullopt;
}

std::string languageTextPrompt(std::string_view language) {
  return capture_texts::fillTemplate(kLanguageTextPrompt,
                                     {language, language, language, language, language, language});
}

std::string textPromptFor(const std::vector<std::string>& selectedActions,
                          std::string_view generalPrompt) {
  if (const auto language = selectedLanguage(selectedActions)) {
    return languageTextPrompt(*language);
  }
  return std::string(generalPrompt);
}

} // namespace app::prompts

namespace app::capture_texts {

std::string fillTemplate(std::string_view pattern, std::initializer_list<std::string_view> values) {
  static constexpr std::array<std::string_view, 4> kPlaceholders = {"%s", "%v", "%d", "%.0f"};
  std::string result;
  result.reserve(pattern.size());
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] != '%') {
      result += pattern[i++];
      continue;
    }
    if (pattern.substr(i, 2) == "%%") {
      result += '%';
      i += 2;
      continue;
    }
    bool replaced = false;
    for (const auto placeholder : kPlaceholders) {
      if (pattern.substr(i, placeholder.size()) == placeholder) {
        if (next != values.end()) {
          result += *next++;
        }
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      result += pattern[i++];
    }
  }
  return result;
}

} // namespace app::capture_texts
