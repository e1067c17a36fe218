#include "formatting/markdown_escape.h"

#include <algorithm>

namespace formatting {
namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

bool isAsciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

void appendLine(std::string& out, std::string_view line) {
  std::size_t at = 0;
  // A paragraph drops its lines' leading white space, and four spaces would start a code block.
  for (; at < line.size() && (line[at] == ' ' || line[at] == '\t'); ++at) {
    out += kNoBreakSpace;
  }
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\r') {
      out += ' '; // a lone carriage return would end the line
      continue;
    }
    if (isAsciiPunctuation(c)) {
      out += '\\';
    }
    out += c;
  }
}

} // namespace

std::string escapeMarkdown(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, feed == std::string_view::npos ? text.npos : feed - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    appendLine(out, line);
    if (feed == std::string_view::npos) {
      break;
    }
    out += "\\\n"; // a hard line break: a single line feed would join the lines
    start = feed + 1;
  }
  return out;
}

std::string codeFenceFor(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

} // namespace formatting
