/*
 * Runs one input through the parser and through the line-by-line reference parser, then compares
 * the two results field by field. The block counts are compared first because everything later
 * pairs blocks by index. Offsets in the reference blocks cut the expected introduction and
 * explanations straight out of the input, while titles and detected languages are recomputed with
 * the library's own functions. Each block's code is then numbered and its gutter checked, and last
 * the whole input is rendered to a document.
 */
#pragma once

// Properties every answer, however malformed, must keep through parsing, numbering and
// rendering. Shared by the bad-input tests and the fuzzer; returns the first broken property, or
// an empty string.

#include <algorithm>
#include <string>
#include <string_view>

#include "formatting/code_blocks.h"
#include "formatting/reference_parser.h"
#include "formatting/smart_layout.h"
#include "formatting/syntax_highlighter.h"
#include "formatting/text_utils.h"

namespace formatting_test {

// The content minus its leading blank lines and its trailing white space.
inline std::string ExpectedCode(const std::string& content) {
  using formatting::text::TrimSpace;
  std::size_t begin = 0;
  // Moves `begin` past whole blank lines only, so the first line with text keeps its indentation.
  // For "\n  \n    x\n" it goes from 0 to 1 to 4, and the result is "    x".
  while (true) {
    const std::size_t feed = content.find('\n', begin);
    // A last line without a line feed also stops the loop, blank or not; the test after the loop
    // handles the blank case.
    if (feed == std::string::npos ||
        !TrimSpace(std::string_view(content).substr(begin, feed - begin)).empty()) {
      break;
    }
    begin = feed + 1;
  }
  std::string_view rest = std::string_view(content).substr(begin);
  // Handled before the pointer arithmetic below, which needs a non-empty trimmed view.
  if (TrimSpace(rest).empty()) {
    return {};
  }
  const std::string_view trimmed = TrimSpace(rest);
  // `trimmed` must be a view into `rest`: the distance between their starts is the indentation,
  // added back so that only the end is cut. For "    x\n" that is 4 + 1 = 5 characters.
  return std::string(
      rest.substr(0, static_cast<std::size_t>(trimmed.data() - rest.data()) + trimmed.size()));
}

inline std::string CheckParseInvariants(std::string_view input) {
  using formatting::text::TrimSpace;
  const formatting::ParsedContent parsed = formatting::ParseAIResponse(input);
  const std::vector<ReferenceBlock> expected = ReferenceBlocks(input);

  if (parsed.CodeBlocks.size() != expected.size()) {
    return "block count " + std::to_string(parsed.CodeBlocks.size()) + " != reference " +
           std::to_string(expected.size());
  }
  if (!parsed.Explanation.empty() || !parsed.Conclusion.empty()) {
    return "record-level explanation or conclusion set";
  }
  if (expected.empty()) {
    // Compared without trimming, unlike the introduction of an answer that has blocks.
    if (parsed.Introduction != input) {
      return "answer without blocks is not kept whole as the introduction";
    }
  } else {
    if (parsed.Introduction != TrimSpace(input.substr(0, expected.front().begin))) {
      return "introduction differs from the trimmed text before the first block";
    }
  }

  for (std::size_t i = 0; i < expected.size(); ++i) {
    const formatting::CodeBlock& block = parsed.CodeBlocks[i];
    const ReferenceBlock& reference = expected[i];
    const std::string where = "block " + std::to_string(i) + ": ";
    // A tag wins over detection and is lowered in ASCII only. Detection reads the reference
    // content with its blank edges still in place, not block.Code.
    const std::string language = reference.language.empty()
                                     ? formatting::DetectLanguage(reference.content)
                                     : formatting::text::AsciiLower(reference.language);
    if (block.Language != language || block.Language.empty()) {
      return where + "language '" + block.Language + "' != '" + language + "'";
    }
    if (block.Code != ExpectedCode(reference.content)) {
      return where + "code differs from the reference content without its blank edges";
    }
    if (!block.HasNumbers) {
      return where + "not marked for numbering";
    }
    // The explanation reaches to the next opening line or the end of the input, so a later fence
    // that never closes is part of it. Reference blocks are in order and their ends never pass the
    // input's size, so the subtraction below cannot wrap.
    const std::size_t afterEnd = i + 1 < expected.size() ? expected[i + 1].begin : input.size();
    if (block.Explanation != TrimSpace(input.substr(reference.end, afterEnd - reference.end))) {
      return where + "explanation differs from the trimmed text after the block";
    }
    if (block.Title != formatting::generateCodeTitle(block.Language, block.Code)) {
      return where + "title mismatch";
    }

    const std::string numbered = formatting::addLineNumbers(block.Code);
    // Line feeds separate the numbered lines, so there is one more line than feeds; empty code
    // numbers as "1 │ " and counts 1.
    const auto numberedLines = std::ranges::count(numbered, '\n') + 1;
    if (block.LineCount != numberedLines) {
      return where + "LineCount " + std::to_string(block.LineCount) + " != numbered lines " +
             std::to_string(numberedLines);
    }
    if (numbered.ends_with('\n')) {
      return where + "numbered text ends with a line feed";
    }
    // The last number is the widest and needs no padding, so with 12 lines the last one must start
    // with exactly "12 │ ".
    const std::string width = std::to_string(block.LineCount);
    const std::string lastPrefix = width + " │ ";
    const std::size_t lastLine =
        numbered.rfind('\n') == std::string::npos ? 0 : numbered.rfind('\n') + 1;
    if (numbered.compare(lastLine, lastPrefix.size(), lastPrefix) != 0) {
      return where + "last numbered line does not start with '" + lastPrefix + "'";
    }
  }

  const std::string document = formatting::enhanceMarkdownFormatting(input);
  if (!document.starts_with("# 🤖 AI Solution\n\n")) {
    return "document does not open with the top heading";
  }
  // An answer without blocks is exempt: only its top heading is checked.
  if (!expected.empty() && !document.ends_with("\n\n")) {
    return "document with blocks does not end with a section break";
  }
  return {};
}

} // namespace formatting_test
