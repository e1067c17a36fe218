/*
 * Walks the text line by line while remembering the one fence that is currently open, and appends
 * a matching fence if the text ends inside a block. While a block is open, other fence lines count
 * as its content unless they meet the closing conditions.
 */
#include "formatting/closed_fences.h"

#include <cstddef>

namespace formatting {
namespace {

struct Fence {
  std::size_t indent = 0;
  char mark = 0; // 0: no fence
  std::size_t length = 0;
};

// The fence `line` starts with, if any; `info` receives what follows the fence characters.
Fence fenceOf(std::string_view line, std::string_view& info) {
  std::size_t at = 0;
  // Counts up to four spaces, one more than allowed, so that too deep an indentation can be told
  // from three.
  while (at < line.size() && at < 4 && line[at] == ' ') {
    ++at;
  }
  if (at > 3 || at >= line.size() || (line[at] != '`' && line[at] != '~')) {
    return {};
  }
  const char mark = line[at];
  std::size_t length = 0;
  while (at + length < line.size() && line[at + length] == mark) {
    ++length;
  }
  if (length < 3) {
    return {};
  }
  // Written only when a fence is found; on the earlier returns `info` keeps the caller's value.
  info = line.substr(at + length);
  return {at, mark, length};
}

} // namespace

std::string ClosedFences(std::string_view markdown) {
  Fence open;
  for (std::size_t start = 0; start < markdown.size();) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) {
      end = markdown.size();
    }
    std::string_view line = markdown.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::string_view info;
    const Fence fence = fenceOf(line, info);
    if (open.mark == 0) {
      // A backtick fence's info string may not hold a backtick: "```a```" is inline code.
      if (fence.mark != 0 && (fence.mark == '~' || info.find('`') == std::string_view::npos)) {
        open = fence;
      }
    } else if (fence.mark == open.mark && fence.length >= open.length &&
               info.find_first_not_of(" \t") == std::string_view::npos) {
      open = {};
    }
    start = end + 1;
  }
  std::string closed(markdown);
  if (open.mark == 0) {
    return closed;
  }
  // The closing fence needs its own line: "~~~~\nx" becomes "~~~~\nx\n~~~~\n".
  if (!closed.empty() && closed.back() != '\n') {
    closed += '\n';
  }
  closed.append(open.indent, ' ');
  closed.append(open.length, open.mark);
  closed += '\n';
  return closed;
}

} // namespace formatting
