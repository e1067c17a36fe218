#pragma once

#include <string>
#include <string_view>

namespace formatting {

// Makes outside text (a question, a file name, a model name) safe to put into a Markdown
// template: it shows exactly as written, never as a link, image, heading, list, table, quote,
// code or emphasis. Every ASCII punctuation character is escaped, leading white space of a line
// is kept as no-break spaces, and line feeds become hard line breaks; trailing line feeds show
// nothing. Any bytes, linear time.
std::string escapeMarkdown(std::string_view text);

// A code fence for `text`: backticks, at least three and more than its longest run of them, so
// nothing in the text can close the block early.
std::string codeFenceFor(std::string_view text);

} // namespace formatting
