/*
 * Maps a language label to a fixed file name through a table built at compile time, holding no
 * state between calls.
 */
#include "formatting/code_file_name.h"

#include <array>
#include <utility>

namespace formatting {

std::string CodeFileName(std::string_view language) {
  // The size must equal the number of rows: with fewer rows the spare pairs are empty, and an
  // empty language would match one and give "solution." instead of "solution.txt".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kExtensions = {{
      {"python", "py"}, {"py", "py"},       {"python3", "py"},    {"javascript", "js"},
      {"js", "js"},     {"jsx", "jsx"},     {"typescript", "ts"}, {"ts", "ts"},
      {"tsx", "tsx"},   {"go", "go"},       {"golang", "go"},     {"c", "c"},
      {"cpp", "cpp"},   {"c++", "cpp"},     {"cxx", "cpp"},       {"java", "java"},
      {"rust", "rs"},   {"rs", "rs"},       {"bash", "sh"},       {"sh", "sh"},
      {"shell", "sh"},  {"zsh", "sh"},      {"sql", "sql"},       {"html", "html"},
      {"css", "css"},   {"json", "json"},   {"yaml", "yaml"},     {"yml", "yaml"},
      {"xml", "xml"},   {"ruby", "rb"},     {"rb", "rb"},         {"php", "php"},
      {"kotlin", "kt"}, {"swift", "swift"}, {"csharp", "cs"},     {"cs", "cs"},
      {"c#", "cs"},     {"markdown", "md"}, {"md", "md"},         {"lua", "lua"},
      {"perl", "pl"},   {"r", "r"},         {"toml", "toml"},     {"scala", "scala"},
  }};
  for (const auto& [name, extension] : kExtensions) {
    // The match is exact and case-sensitive: "c++" gives "solution.cpp", while "C++" falls through
    // to "solution.txt".
    if (name == language) {
      return "solution." + std::string(extension);
    }
  }
  return "solution.txt";
}

} // namespace formatting
