#include "formatting/code_blocks.h"

#include <algorithm>
#include <optional>
#include <string>

#include "formatting/syntax_highlighter.h"
#include "formatting/text_utils.h"

namespace formatting {
namespace {

// Indentation of four columns or more makes a line indented code, never a fence.
constexpr std::size_t kMaxFenceIndent = 3;
constexpr std::size_t kMinFenceLength = 3;

bool isInfoSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimInfo(std::string_view text) {
  while (!text.empty() && isInfoSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isInfoSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

struct Fence {
  char mark = '`';
  std::size_t length = 0;
  std::size_t indent = 0;
  std::string_view language;
};

// Spaces before the fence characters, or nullopt when the line is indented too far for a fence.
std::optional<std::size_t> fenceIndent(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && line[indent] == ' ') {
    ++indent;
  }
  if (indent > kMaxFenceIndent) {
    return std::nullopt;
  }
  return indent;
}

std::size_t runLength(std::string_view line, std::size_t from, char mark) {
  std::size_t end = from;
  while (end < line.size() && line[end] == mark) {
    ++end;
  }
  return end - from;
}

// The fence `line` (without its line feed) opens, if it opens one.
std::optional<Fence> openingFence(std::string_view line) {
  const std::optional<std::size_t> indent = fenceIndent(line);
  if (!indent || *indent >= line.size() || (line[*indent] != '`' && line[*indent] != '~')) {
    return std::nullopt;
  }
  Fence fence;
  fence.mark = line[*indent];
  fence.indent = *indent;
  fence.length = runLength(line, *indent, fence.mark);
  if (fence.length < kMinFenceLength) {
    return std::nullopt;
  }
  const std::string_view info = trimInfo(line.substr(*indent + fence.length));
  // Inline code such as ```a``` on one line is not a fence.
  if (fence.mark == '`' && info.find('`') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto wordEnd = std::ranges::find_if(info, isInfoSpace);
  fence.language = info.substr(0, static_cast<std::size_t>(wordEnd - info.begin()));
  return fence;
}

bool closesFence(std::string_view line, const Fence& open) {
  const std::optional<std::size_t> indent = fenceIndent(line);
  if (!indent) {
    return false;
  }
  const std::size_t length = runLength(line, *indent, open.mark);
  return length >= open.length && trimInfo(line.substr(*indent + length)).empty();
}

// A line of `text` from `start`, without its line feed; `next` is where the following line
// starts (text.size() after the last one).
struct Line {
  std::string_view text;
  std::size_t start = 0;
  std::size_t next = 0;
};

Line lineAt(std::string_view text, std::size_t start) {
  const std::size_t feed = text.find('\n', start);
  const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
  return {text.substr(start, end - start), start,
          feed == std::string_view::npos ? text.size() : feed + 1};
}

struct BlockMatch {
  std::size_t begin = 0; // start of the opening fence's line
  std::size_t end = 0;   // just past the closing fence's line
  Fence fence;
  std::string_view content; // the lines between the fences, without the last line feed
};

// Removes up to the fence's indentation from a content line, as the fence itself was indented.
std::string_view dedent(std::string_view line, std::size_t indent) {
  std::size_t removed = 0;
  while (removed < indent && removed < line.size() && line[removed] == ' ') {
    ++removed;
  }
  return line.substr(removed);
}

// One pass over the lines, handing each block to `onBlock` as it is found. An opening fence
// without a closing one turns the rest of the answer into that fence's text, so the scan stops
// there: every line is looked at at most twice.
template <typename OnBlock> void findBlocks(std::string_view response, OnBlock&& onBlock) {
  std::size_t position = 0;
  while (position < response.size()) {
    const Line opener = lineAt(response, position);
    position = opener.next;
    const std::optional<Fence> fence = openingFence(opener.text);
    if (!fence) {
      continue;
    }
    std::size_t cursor = opener.next;
    std::optional<Line> closer;
    while (cursor < response.size()) {
      const Line line = lineAt(response, cursor);
      if (closesFence(line.text, *fence)) {
        closer = line;
        break;
      }
      cursor = line.next;
    }
    if (!closer) {
      return;
    }
    const std::size_t contentEnd = closer->start > opener.next ? closer->start - 1 : opener.next;
    onBlock(BlockMatch{opener.start, closer->next, *fence,
                       response.substr(opener.next, contentEnd - opener.next)});
    position = closer->next;
  }
}

// The content lines with up to the fence's indentation removed from each, as the fence itself
// was indented.
std::string dedentLines(std::string_view content, std::size_t indent) {
  std::string result;
  result.reserve(content.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t feed = content.find('\n', at);
    result += dedent(content.substr(at, feed == std::string_view::npos ? feed : feed - at), indent);
    if (feed == std::string_view::npos) {
      break;
    }
    result += '\n';
    at = feed + 1;
  }
  return result;
}

// The code as written: blank lines before and white space after it go, the first line keeps
// its indentation.
std::string codeOf(std::string_view content) {
  const std::string_view trimmed = text::TrimSpace(content);
  if (trimmed.empty()) {
    return {};
  }
  const auto offset = static_cast<std::size_t>(trimmed.data() - content.data());
  const std::size_t lineStart = content.rfind('\n', offset);
  const std::size_t begin = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  return std::string(content.substr(begin, offset + trimmed.size() - begin));
}

std::int64_t countLines(std::string_view code) {
  return static_cast<std::int64_t>(std::ranges::count(code, '\n')) + 1;
}

} // namespace

ParsedContent ParseAIResponse(std::string_view response) {
  ParsedContent content;
  std::optional<std::size_t> previousEnd;
  auto finishPrevious = [&](std::size_t next) {
    if (previousEnd) {
      content.CodeBlocks.back().Explanation =
          std::string(text::TrimSpace(response.substr(*previousEnd, next - *previousEnd)));
    }
  };
  findBlocks(response, [&](const BlockMatch& match) {
    if (!previousEnd) {
      content.Introduction = std::string(text::TrimSpace(response.substr(0, match.begin)));
    }
    finishPrevious(match.begin);
    // Most fences are not indented; their content is used in place.
    std::string dedented;
    const std::string_view lines =
        match.fence.indent == 0
            ? match.content
            : std::string_view(dedented = dedentLines(match.content, match.fence.indent));
    CodeBlock block;
    block.Language = match.fence.language.empty() ? DetectLanguage(lines)
                                                  : text::AsciiLower(match.fence.language);
    block.Code = codeOf(lines);
    block.LineCount = countLines(block.Code);
    block.Title = generateCodeTitle(block.Language, block.Code);
    block.HasNumbers = true;
    content.CodeBlocks.push_back(std::move(block));
    previousEnd = match.end;
  });
  if (!previousEnd) {
    content.Introduction = std::string(response);
    return content;
  }
  finishPrevious(response.size());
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
