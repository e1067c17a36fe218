#pragma once

#include <string>
#include <string_view>

namespace formatting {

// `markdown` with a fenced code block it leaves open closed, so that whatever is appended to it
// (a notice, a rule, the next answer of a conversation) shows as Markdown rather than as more
// code. Fences follow CommonMark: three or more backticks or tildes indented by up to three
// spaces open a block, which a line of the same character at least as long (and nothing else but
// spaces) closes. The closing fence repeats the opening one's indentation, so a block that opened
// inside a list item is closed inside it. Text that leaves no block open comes back unchanged.
std::string ClosedFences(std::string_view markdown);

} // namespace formatting
