#pragma once

// A second, deliberately plain reading of the fence rules, used by the tests and the fuzzer as
// an oracle for the parser: the answer is first cut into lines, each line is classified on its
// own, and blocks are then paired up. A fence line: up to three spaces, three or more backticks
// or tildes, then an info string (no backtick after backticks). A block closes at the first
// later line of up to three spaces, at least as many of the same character and nothing but
// spaces or tabs. An unclosed fence ends the search.

#include <string>
#include <string_view>
#include <vector>

namespace formatting_test {

struct ReferenceLine {
  std::size_t start;
  std::string_view text; // without the line feed
};

struct ReferenceBlock {
  std::size_t begin; // start of the opening line
  std::size_t end;   // just past the closing line (its line feed included)
  std::string language;
  std::string content; // the lines between, each with up to `indent` leading spaces removed
};

inline std::vector<ReferenceLine> ReferenceLines(std::string_view text) {
  std::vector<ReferenceLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n') {
      ++end;
    }
    lines.push_back({start, text.substr(start, end - start)});
    start = end + 1;
  }
  return lines;
}

struct ReferenceFence {
  bool isFence = false;
  char mark = 0;
  std::size_t indent = 0;
  std::size_t length = 0;
  std::string_view rest; // everything after the run
};

inline ReferenceFence ClassifyLine(std::string_view line) {
  ReferenceFence fence;
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') {
    ++i;
  }
  if (i > 3 || i == line.size() || (line[i] != '`' && line[i] != '~')) {
    return fence;
  }
  fence.indent = i;
  fence.mark = line[i];
  while (i < line.size() && line[i] == fence.mark) {
    ++i;
  }
  fence.length = i - fence.indent;
  fence.rest = line.substr(i);
  fence.isFence = fence.length >= 3;
  return fence;
}

inline bool IsBlankInfo(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

inline std::vector<ReferenceBlock> ReferenceBlocks(std::string_view text) {
  const std::vector<ReferenceLine> lines = ReferenceLines(text);
  std::vector<ReferenceFence> kinds;
  for (const ReferenceLine& line : lines) {
    kinds.push_back(ClassifyLine(line.text));
  }
  std::vector<ReferenceBlock> blocks;
  std::size_t i = 0;
  while (i < lines.size()) {
    const ReferenceFence& open = kinds[i];
    if (!open.isFence || (open.mark == '`' && open.rest.find('`') != std::string_view::npos)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const ReferenceFence& close = kinds[j];
      bool onlyBlanks = true;
      for (char c : close.rest) {
        onlyBlanks = onlyBlanks && IsBlankInfo(c);
      }
      if (close.isFence && close.mark == open.mark && close.length >= open.length && onlyBlanks) {
        break;
      }
    }
    if (j == lines.size()) {
      break;
    }
    ReferenceBlock block;
    block.begin = lines[i].start;
    block.end = std::min(text.size(), lines[j].start + lines[j].text.size() + 1);
    std::string info(open.rest);
    while (!info.empty() && IsBlankInfo(info.front())) {
      info.erase(0, 1);
    }
    for (char c : info) {
      if (IsBlankInfo(c)) {
        break;
      }
      block.language += c;
    }
    for (std::size_t k = i + 1; k < j; ++k) {
      std::string_view line = lines[k].text;
      for (std::size_t n = 0; n < open.indent && !line.empty() && line.front() == ' '; ++n) {
        line.remove_prefix(1);
      }
      block.content += line;
      if (k + 1 < j) {
        block.content += '\n';
      }
    }
    blocks.push_back(std::move(block));
    i = j + 1;
  }
  return blocks;
}

} // namespace formatting_test
