#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formatting {

// One fenced code block of an answer.
struct CodeBlock {
  std::string Language; // lower case, never empty: the info string's first word or a detection
  std::string Code;     // as written: no blank lines around it, the first line's indentation kept
  std::int64_t LineCount = 0; // pieces of Code split at line feeds (an empty body counts 1)
  bool HasNumbers = false;
  std::string Title;       // e.g. "Python Function"; not printed by the renderer
  std::string Explanation; // trimmed text up to the next block, or empty
};

// An answer split into the text before the first block and the blocks with their explanations.
struct ParsedContent {
  std::string Introduction;
  std::vector<CodeBlock> CodeBlocks;
  std::string Explanation; // left empty: text after the last block belongs to that block
  std::string Conclusion;  // left empty
};

// Splits a model's answer at its fenced code blocks, recognised as CommonMark does: a line of
// three or more backticks or tildes indented by up to three spaces opens a block, a line of the
// same character at least as long closes it, and the first word of the trimmed info string is
// the language. A fence never closed leaves the rest of the answer as text. Total: any bytes,
// any length, linear time.
ParsedContent ParseAIResponse(std::string_view response);

// A short title for a block, e.g. "Go Struct" or "SQL Query"; "Code" for other languages.
std::string generateCodeTitle(std::string_view language, std::string_view code);

// Prefixes every line with its right-aligned number and " │ "; no line feed at the end.
std::string addLineNumbers(std::string_view code);

} // namespace formatting
