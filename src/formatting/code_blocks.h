#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formatting {

// One fenced code block of an answer.
struct CodeBlock {
  std::string Language;       // lower case, never empty: the fence's tag or a detected language
  std::string Code;           // the body without its outer white space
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

// Splits a model's answer at its fenced code blocks. Total: any bytes, any length, linear time.
ParsedContent ParseAIResponse(std::string_view response);

// A short title for a block, e.g. "Go Struct" or "SQL Query"; "Code" for other languages.
std::string generateCodeTitle(std::string_view language, std::string_view code);

// Prefixes every line with its right-aligned number and " │ "; no line feed at the end.
std::string addLineNumbers(std::string_view code);

} // namespace formatting
