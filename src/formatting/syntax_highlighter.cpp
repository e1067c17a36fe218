/*
 * Guesses a language by plain substring search over a lowercased copy of the code, falling back to
 * a brace test and then to "text".
 */
#include "formatting/syntax_highlighter.h"

#include <algorithm>
#include <array>

#include "formatting/text_utils.h"

namespace formatting {
namespace {

// All four hints must be filled: a missing one would be an empty view, which is found in any text.
struct LanguageHints {
  std::string_view language;
  std::array<std::string_view, 4> hints;
};

// Order matters: a body with "import " is python even if it is plainly something else.
constexpr std::array<LanguageHints, 4> kLanguageHints = {{
    {"python", {"def ", "import ", "print(", "self."}},
    {"javascript", {"function ", "const ", "console.log", "=>"}},
    {"go", {"func ", "package ", "fmt.", ":="}},
    {"sql", {"select ", "from ", "insert ", "update "}},
}};

} // namespace

std::string DetectLanguage(std::string_view code) {
  // The hints are lowercase, so "SELECT * FROM t" matches "select " only after this.
  const std::string lower = text::AsciiLower(code);
  for (const LanguageHints& entry : kLanguageHints) {
    if (std::ranges::any_of(entry.hints,
                            [&](std::string_view hint) { return text::Contains(lower, hint); })) {
      return std::string(entry.language);
    }
  }
  // `{"a": 1}` passes as json, while a bare `{}` does not.
  if (text::Contains(lower, "{") && text::Contains(lower, "}") &&
      (text::Contains(lower, "\"") || text::Contains(lower, ":"))) {
    return "json";
  }
  return "text";
}

} // namespace formatting
