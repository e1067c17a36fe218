#include "formatting/code_blocks.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>

#include "formatting/syntax_highlighter.h"
#include "formatting/text_utils.h"

namespace formatting {
namespace {

// A fence, an optional tag of word characters, white space, then the body up to the first three
// backticks that follow. RE2 keeps this linear on hostile answers (thousands of fences, no
// closing fence, megabytes of text) where a backtracking engine could not promise it.
constexpr const char* kBlockPattern = R"re((?s)```(\w+)?\s*\n?(.*?)```)re";
// The same pattern up to where the body begins.
constexpr const char* kBlockHeadPattern = R"re(```(\w+)?\s*\n?)re";

RE2::Options patternOptions() {
  // Latin-1 makes every byte one character: bodies with invalid UTF-8 or NUL bytes still match
  // exactly as they would byte for byte, and \w and \s stay ASCII.
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const RE2& blockPattern() {
  static const RE2 pattern(kBlockPattern, patternOptions());
  return pattern;
}

const RE2& blockHeadPattern() {
  static const RE2 pattern(kBlockHeadPattern, patternOptions());
  return pattern;
}

struct BlockMatch {
  std::string_view whole;
  std::string_view tag;
  std::string_view body;
};

// Whole matches come from RE2's DFA alone, which is several times faster than asking it for the
// groups over every body. The groups then follow from the head of the match: the body cannot
// hold three backticks, so it runs from the end of the head to the closing fence.
std::vector<BlockMatch> findBlocks(std::string_view response) {
  std::vector<BlockMatch> matches;
  const re2::StringPiece text(response.data(), response.size());
  std::size_t position = 0;
  re2::StringPiece whole;
  while (blockPattern().Match(text, position, text.size(), RE2::UNANCHORED, &whole, 1)) {
    re2::StringPiece head[2];
    if (!blockHeadPattern().Match(whole, 0, whole.size(), RE2::ANCHOR_START, head, 2)) {
      break; // unreachable: every block begins with its head
    }
    BlockMatch match;
    match.whole = {whole.data(), whole.size()};
    if (head[1].data() != nullptr) {
      match.tag = {head[1].data(), head[1].size()};
    }
    const std::size_t bodyStart = head[0].size();
    match.body = match.whole.substr(bodyStart, match.whole.size() - 3 - bodyStart);
    matches.push_back(match);
    // Every match holds at least six backticks, so the search always moves forward.
    position = static_cast<std::size_t>(whole.data() - response.data()) + whole.size();
  }
  return matches;
}

std::int64_t countLines(std::string_view code) {
  return static_cast<std::int64_t>(std::ranges::count(code, '\n')) + 1;
}

} // namespace

ParsedContent ParseAIResponse(std::string_view response) {
  ParsedContent content;
  const std::vector<BlockMatch> matches = findBlocks(response);
  if (matches.empty()) {
    content.Introduction = std::string(response);
    return content;
  }

  // The text around the blocks: before the first, between neighbours, after the last.
  auto pieceAfter = [&](std::size_t index) {
    const char* begin = matches[index].whole.data() + matches[index].whole.size();
    const char* end = index + 1 < matches.size() ? matches[index + 1].whole.data()
                                                 : response.data() + response.size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
  };
  content.Introduction = std::string(text::TrimSpace(response.substr(
      0, static_cast<std::size_t>(matches.front().whole.data() - response.data()))));

  content.CodeBlocks.reserve(matches.size());
  for (std::size_t index = 0; index < matches.size(); ++index) {
    const BlockMatch& match = matches[index];
    CodeBlock block;
    block.Language = match.tag.empty() ? DetectLanguage(match.body) : text::AsciiLower(match.tag);
    block.Code = std::string(text::TrimSpace(match.body));
    block.LineCount = countLines(block.Code);
    block.Title = generateCodeTitle(block.Language, block.Code);
    block.HasNumbers = true;
    block.Explanation = std::string(text::TrimSpace(pieceAfter(index)));
    content.CodeBlocks.push_back(std::move(block));
  }
  return content;
}

std::string generateCodeTitle(std::string_view language, std::string_view code) {
  if (language != "go" && language != "sql" && language != "json" && language != "python" &&
      language != "javascript") {
    return "Code"; // spares lowering a body nobody searches
  }
  const std::string lower = text::AsciiLower(code);
  auto has = [&](std::string_view needle) { return text::Contains(lower, needle); };
  if (language == "go") {
    if (has("func ")) {
      return "Go Function";
    }
    return has("type ") && has("struct") ? "Go Struct" : "Go Solution";
  }
  if (language == "sql") {
    if (has("select")) {
      return "SQL Query";
    }
    return has("create") ? "SQL Schema" : "SQL Statement";
  }
  if (language == "json") {
    return "JSON Data";
  }
  if (language == "python") {
    if (has("def ")) {
      return "Python Function";
    }
    return has("class ") ? "Python Class" : "Python Solution";
  }
  if (language == "javascript") {
    if (has("function ") || has("=>")) {
      return "JavaScript Function";
    }
    return has("class ") ? "JavaScript Class" : "JavaScript Solution";
  }
  return "Code";
}

std::string addLineNumbers(std::string_view code) {
  const std::int64_t lineCount = countLines(code);
  const std::size_t width = std::to_string(lineCount).size();
  constexpr std::string_view kSeparator = " │ ";

  std::string result;
  result.reserve(code.size() + static_cast<std::size_t>(lineCount) * (width + kSeparator.size()));
  std::int64_t number = 1;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(code.find('\n', start), code.size());
    const std::string digits = std::to_string(number++);
    result.append(width - digits.size(), ' ');
    result += digits;
    result += kSeparator;
    result += code.substr(start, end - start);
    if (end == code.size()) {
      break; // the last line: no line feed after it
    }
    result += '\n';
    start = end + 1;
  }
  return result;
}

} // namespace formatting
