/*
 * Fills patterns in one left-to-right pass that reads only the pattern, and turns UTF-8 text into
 * QString.
 */
#include "app/common/text_templates.h"

#include <array>

namespace app {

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
    // Tested before the placeholders, so "%%s" gives a literal "%s" and uses up no value.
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
    // A % that starts no placeholder is copied as it is: "5% of %s" with "x" gives "5% of x".
    if (!replaced) {
      result += pattern[i++];
    }
  }
  return result;
}

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace app
