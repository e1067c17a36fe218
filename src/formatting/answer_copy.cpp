/*
 * Maps runs of code lines in a rendered document back to the code blocks they came from, and uses
 * that map to copy source code instead of its numbered display. findCodeRegions builds the map by
 * comparing line counts and gutters; codeBlockAt and copyTextOf then look up text blocks in it by
 * number. The regions hold block numbers and indexes, so they are valid only for the document and
 * the code block list they were built from.
 */
#include "formatting/answer_copy.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>

namespace formatting {
namespace {

bool isCodeLine(const QTextBlock& block) {
  return block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

// `width` includes the three characters of the separator. Number 7 with width 5 gives one space,
// the digit and the separator.
QString gutterOf(std::size_t number, std::size_t width) {
  const QString digits = QString::number(number);
  return QString(static_cast<qsizetype>(width - 3) - digits.size(), QLatin1Char(' ')) + digits +
         QStringLiteral(" │ ");
}

// Requires equal line counts and the expected gutter on each line; the code itself is not
// compared. A width under 4 has no room for a digit and is refused before gutterOf subtracts 3
// from an unsigned value.
bool showsBlock(const QTextDocument& document, int first, int last, const RenderedCodeBlock& code) {
  if (static_cast<std::size_t>(last - first + 1) != code.LineCount || code.GutterWidth < 4) {
    return false;
  }
  for (int number = first; number <= last; ++number) {
    const QString gutter = gutterOf(static_cast<std::size_t>(number - first + 1), code.GutterWidth);
    if (!document.findBlockByNumber(number).text().startsWith(gutter)) {
      return false;
    }
  }
  return true;
}

// Line `line` of the code, without its line feed (and without the carriage return the view
// never shows).
QString codeLine(const std::string& code, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line; ++i) {
    start = code.find('\n', start);
    if (start == std::string::npos) {
      return {};
    }
    ++start;
  }
  // The last line may have no line feed, in which case find returns npos and the line runs to the
  // end of the code.
  std::size_t end = std::min(code.find('\n', start), code.size());
  if (end > start && code[end - 1] == '\r') {
    --end;
  }
  return QString::fromUtf8(code.data() + start, static_cast<qsizetype>(end - start));
}

const CodeRegion* regionOfBlock(const std::vector<CodeRegion>& regions, int blockNumber) {
  // Regions are in document order: the first one ending at or after the block is the only
  // candidate.
  const auto it = std::ranges::lower_bound(regions, blockNumber, {}, &CodeRegion::lastBlock);
  // With regions 2..4 and 8..9, block 6 finds the second one, whose start lies after it, so the
  // result is null.
  return it != regions.end() && it->firstBlock <= blockNumber ? &*it : nullptr;
}

} // namespace

std::vector<CodeRegion> findCodeRegions(const QTextDocument& document,
                                        const std::vector<RenderedCodeBlock>& codeBlocks) {
  std::vector<CodeRegion> regions;
  std::size_t next = 0;
  QTextBlock block = document.begin();
  while (block.isValid() && next < codeBlocks.size()) {
    if (!isCodeLine(block)) {
      block = block.next();
      continue;
    }
    const int first = block.blockNumber();
    while (block.next().isValid() && isCodeLine(block.next())) {
      block = block.next();
    }
    const int last = block.blockNumber();
    // A block whose text the view altered beyond recognition is skipped, not fatal.
    for (std::size_t candidate = next; candidate < std::min(next + 2, codeBlocks.size());
         ++candidate) {
      // Tries the expected code block and the one after it, so a single block without a matching
      // run can be passed over. If neither fits, `next` stays and the following run is tried
      // against the same two.
      if (showsBlock(document, first, last, codeBlocks[candidate])) {
        regions.push_back({first, last, candidate});
        next = candidate + 1;
        break;
      }
    }
    block = block.next();
  }
  return regions;
}

std::optional<std::size_t> codeBlockAt(const std::vector<CodeRegion>& regions,
                                       const QTextDocument& document, int position) {
  const QTextBlock block = document.findBlock(position);
  if (!block.isValid()) {
    return std::nullopt;
  }
  const CodeRegion* region = regionOfBlock(regions, block.blockNumber());
  return region != nullptr ? std::optional(region->index) : std::nullopt;
}

QString copyTextOf(const QTextCursor& selection, const std::vector<CodeRegion>& regions,
                   const std::vector<RenderedCodeBlock>& codeBlocks) {
  const QTextDocument* document = selection.document();
  if (document == nullptr || !selection.hasSelection()) {
    return {};
  }
  const int start = selection.selectionStart();
  const int end = selection.selectionEnd();

  QString result;
  // A separate flag, because an empty `result` may already hold an empty code line that still
  // needs a line feed after it.
  bool first = true;
  auto append = [&](const QString& piece) {
    if (!first) {
      result += QLatin1Char('\n');
    }
    result += piece;
    first = false;
  };
  int proseStart = -1; // start of the run of ordinary text not yet appended
  // Appends the ordinary text gathered so far as one piece. With "Hello" at 0 to 4 and code
  // starting at 6, it is called with 5, which leaves out the separator that `append` replaces with
  // its own line feed.
  auto flushProse = [&](int upTo) {
    if (proseStart >= 0 && upTo > proseStart) {
      // QTextCursor takes a non-const document, but this cursor only selects and edits nothing.
      QTextCursor prose(const_cast<QTextDocument*>(document));
      prose.setPosition(proseStart);
      prose.setPosition(upTo, QTextCursor::KeepAnchor);
      append(QTextDocumentFragment(prose).toPlainText());
    }
    proseStart = -1;
  };

  for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() <= end;
       block = block.next()) {
    const CodeRegion* region = regionOfBlock(regions, block.blockNumber());
    const int blockStart = block.position();
    const int blockEnd = blockStart + block.length() - 1; // before the block separator
    const int from = std::max(start, blockStart);
    const int to = std::min(end, blockEnd);
    if (region == nullptr) {
      if (proseStart < 0) {
        proseStart = from;
      }
      continue;
    }
    // The separator before this line belongs to neither piece.
    flushProse(std::min(end, blockStart > 0 ? blockStart - 1 : 0));
    // A selection ending right at the start of a code line would otherwise add an empty line to
    // the copy.
    if (end == blockStart && blockStart > start) { // nothing of this line is selected
      continue;
    }
    const RenderedCodeBlock& code = codeBlocks[region->index];
    const QString line =
        codeLine(code.Code, static_cast<std::size_t>(block.blockNumber() - region->firstBlock));
    const auto gutter = static_cast<int>(code.GutterWidth);
    // Shifts document columns to code columns: with a gutter of 4, column 6 becomes 2, and a start
    // inside the gutter becomes 0.
    const int lineFrom = std::max(0, from - blockStart - gutter);
    // Reaching the end of the shown line takes the rest of the source line, whatever its length.
    // Otherwise the end is kept from falling before the start, so a selection inside the gutter
    // gives an empty piece.
    const int lineTo = to >= blockEnd ? static_cast<int>(line.size())
                                      : std::max(lineFrom, to - blockStart - gutter);
    append(line.mid(lineFrom, lineTo - lineFrom));
  }
  flushProse(end);
  return result;
}

} // namespace formatting
