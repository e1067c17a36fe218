#pragma once

// A hand-written scanner that finds the same blocks as the parser's regular expression: a fence,
// the longest run of word characters as tag, the longest run of white space, then the body up to
// the next three backticks. Leftmost-first matching of that pattern reduces to exactly this, so
// tests and the fuzzer use it as an independent oracle for the regex engine's matches.

#include <string_view>
#include <vector>

namespace formatting_test {

struct ReferenceBlock {
  std::string_view whole;
  std::string_view tag;
  std::string_view body;
};

inline bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The regex's \s: space, tab, line feed, form feed, carriage return (no vertical tab).
inline bool isRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline std::vector<ReferenceBlock> ReferenceBlocks(std::string_view text) {
  constexpr std::string_view kFence = "```";
  std::vector<ReferenceBlock> blocks;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find(kFence, position);
    if (open == std::string_view::npos) {
      break;
    }
    std::size_t tagEnd = open + kFence.size();
    while (tagEnd < text.size() && isWordByte(text[tagEnd])) {
      ++tagEnd;
    }
    std::size_t bodyStart = tagEnd;
    while (bodyStart < text.size() && isRegexSpace(text[bodyStart])) {
      ++bodyStart;
    }
    const std::size_t close = text.find(kFence, bodyStart);
    if (close == std::string_view::npos) {
      break; // no fence after this one closes it, nor any later one
    }
    const std::size_t tagStart = open + kFence.size();
    blocks.push_back({text.substr(open, close + kFence.size() - open),
                      text.substr(tagStart, tagEnd - tagStart),
                      text.substr(bodyStart, close - bodyStart)});
    position = close + kFence.size();
  }
  return blocks;
}

} // namespace formatting_test
