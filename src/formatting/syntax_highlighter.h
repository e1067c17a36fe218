#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace formatting {

// The ways a formatted answer can be laid out; offered in the display options.
enum LayoutMode : std::int64_t {
  LayoutSingle = 0,
  LayoutSplit = 1,
  LayoutTabbed = 2,
  LayoutCollapsible = 3,
};

// Token kinds of a syntax highlighter. Nothing highlights yet; the values are kept stable for
// the day something does.
enum TokenType : std::int64_t {
  TokenKeyword = 0,
  TokenString = 1,
  TokenComment = 2,
  TokenFunction = 3,
  TokenType_ = 4,
  TokenNumber = 5,
  TokenOperator = 6,
  TokenText = 7,
};

// Guesses the language of an untagged code block from telltale substrings, checked in a fixed
// order (the first family with any hit wins): "python", "javascript", "go", "sql", "json" or
// "text".
std::string DetectLanguage(std::string_view code);

} // namespace formatting
