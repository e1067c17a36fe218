#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "formatting/smart_layout.h"

class QTextCursor;
class QTextDocument;

namespace formatting {

// A formatted code block as a rendered document holds it: text blocks firstBlock..lastBlock
// (block numbers) show line by line the code of CodeBlocks[index], each behind its gutter.
struct CodeRegion {
  int firstBlock = 0;
  int lastBlock = 0;
  std::size_t index = 0;
};

// Finds the formatted code blocks of `codeBlocks` in `document`, in order. A code block that the
// answer's prose holds (an indented one) is not among them; neither is one whose shown lines do
// not carry the expected gutters.
std::vector<CodeRegion> findCodeRegions(const QTextDocument& document,
                                        const std::vector<RenderedCodeBlock>& codeBlocks);

// The code block shown at a document position, if any.
std::optional<std::size_t> codeBlockAt(const std::vector<CodeRegion>& regions,
                                       const QTextDocument& document, int position);

// The selection's text as copying should give it: lines of formatted code blocks as the model
// wrote them (no gutter), everything else as shown.
QString copyTextOf(const QTextCursor& selection, const std::vector<CodeRegion>& regions,
                   const std::vector<RenderedCodeBlock>& codeBlocks);

} // namespace formatting
