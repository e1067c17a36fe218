#include "formatting/safe_document.h"

#include <QBrush>
#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>
#include <algorithm>
#include <vector>

namespace formatting {

QVariant SafeTextDocument::loadResource(int /*type*/, const QUrl& /*name*/) {
  return {};
}

namespace {

// Where a document keeps its muted colour, so that one built elsewhere from its look has it too.
constexpr const char* kMutedTextProperty = "tarnwhistleMutedText";

// Lines, grounds and header rows in grey at low opacity show on the light and the dark ground.
const QColor kRuleColour(128, 128, 128, 120);
const QColor kCodeGround(128, 128, 128, 40);
const QColor kHeaderGround(128, 128, 128, 56);

} // namespace

DocumentLook documentLookOf(const QTextDocument& document) {
  DocumentLook look;
  look.font = document.defaultFont();
  look.styleSheet = document.defaultStyleSheet();
  look.textOption = document.defaultTextOption();
  look.margin = document.documentMargin();
  look.indentWidth = document.indentWidth();
  look.mutedText = document.property(kMutedTextProperty).value<QColor>();
  return look;
}

void applyDocumentLook(QTextDocument& document, const DocumentLook& look) {
  document.setDefaultFont(look.font);
  document.setDefaultStyleSheet(look.styleSheet);
  document.setDefaultTextOption(look.textOption);
  document.setDocumentMargin(look.margin);
  document.setIndentWidth(look.indentWidth);
  document.setProperty(kMutedTextProperty, look.mutedText);
}

QColor mutedTextColour(const QPalette& palette) {
  const QColor text = palette.color(QPalette::Text);
  const QColor ground = palette.color(QPalette::Base);
  constexpr float kToGround = 0.35F;
  return QColor::fromRgbF(text.redF() + (ground.redF() - text.redF()) * kToGround,
                          text.greenF() + (ground.greenF() - text.greenF()) * kToGround,
                          text.blueF() + (ground.blueF() - text.blueF()) * kToGround);
}

bool isQuote(const QTextBlock& block) {
  return block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel) > 0;
}

void colourMutedText(QTextDocument& document, const QColor& colour) {
  if (!colour.isValid()) {
    return; // a view without one shows these in its text colour
  }
  QTextCharFormat muted;
  muted.setForeground(colour);
  QTextCursor cursor(&document);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (isQuote(block) || block.blockFormat().headingLevel() == 6) {
      cursor.setPosition(block.position());
      cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
      cursor.mergeCharFormat(muted);
    }
  }
}

int chunkEnd(const QTextDocument& document, int from, int size) {
  const int end = document.characterCount() - 1;
  if (end - from <= size) {
    return end;
  }
  for (QTextBlock block = document.findBlock(from + size).next(); block.isValid();
       block = block.next()) {
    if (block.textList() == nullptr && QTextCursor(block).currentTable() == nullptr) {
      return block.position();
    }
  }
  return end;
}

namespace {

// Where to end a piece of `line` starting at `from`: after the last space within `longest`
// characters, or at `longest` when there is none.
qsizetype pieceEnd(QStringView line, qsizetype from, qsizetype longest) {
  const qsizetype limit = from + longest;
  if (limit >= line.size()) {
    return line.size();
  }
  const qsizetype space = line.lastIndexOf(QLatin1Char(' '), limit - 1);
  return space > from ? space + 1 : limit;
}

// The fence character and length when `line` is a fence line, else {0, 0}; tracks which lines
// are code, where a break must not add the trailing spaces of a hard break.
std::pair<QChar, qsizetype> fenceOf(QStringView line) {
  qsizetype at = 0;
  while (at < line.size() && at < 4 && line[at] == QLatin1Char(' ')) {
    ++at;
  }
  if (at > 3 || at >= line.size() ||
      (line[at] != QLatin1Char('`') && line[at] != QLatin1Char('~'))) {
    return {QChar(), 0};
  }
  const QChar mark = line[at];
  qsizetype length = 0;
  while (at + length < line.size() && line[at + length] == mark) {
    ++length;
  }
  return length >= 3 ? std::pair{mark, length} : std::pair{QChar(), qsizetype(0)};
}

// Which lines are inside a fenced code block, fed one line at a time.
class FenceTracker {
public:
  // Takes the next line; true when it is a fence line or inside a fenced block.
  bool isCode(QStringView line) {
    const auto fence = fenceOf(line);
    if (open_.second == 0 && fence.second > 0) {
      open_ = fence;
      return true;
    }
    if (open_.second > 0 && fence.first == open_.first && fence.second >= open_.second &&
        line.trimmed().size() == fence.second) {
      open_ = {QChar(), 0};
      return true;
    }
    return open_.second > 0;
  }
  bool insideBlock() const { return open_.second > 0; }

private:
  std::pair<QChar, qsizetype> open_{QChar(), 0};
};

// Whether `line` starts a paragraph of its own or continues one, rather than being part of a list,
// quote, table, heading or indented block, judged by its first character.
bool isPlainParagraph(QStringView line) {
  if (line.isEmpty() || line[0].isSpace()) {
    return false;
  }
  const QChar first = line[0];
  return !first.isDigit() && !QStringView(u">-*+|#=").contains(first);
}

// A piece of a broken line starts a line of its own: escaped where its start would otherwise
// read as a heading, list, quote, fence or table ("- x", "2. x", "# x"), so it shows as text.
QString keepAsText(QStringView piece) {
  QString kept = piece.toString();
  if (kept.isEmpty()) {
    return kept;
  }
  const char16_t first = kept[0].unicode();
  if (QStringView(u"#>-*+=_|~`").contains(QChar(first))) {
    kept.prepend(QLatin1Char('\\'));
  } else if (QChar(first).isDigit()) {
    qsizetype at = 0;
    while (at < kept.size() && kept[at].isDigit()) {
      ++at;
    }
    if (at < kept.size() && (kept[at] == QLatin1Char('.') || kept[at] == QLatin1Char(')'))) {
      kept.insert(at, QLatin1Char('\\'));
    }
  }
  return kept;
}

// Images become their alt text: the document then has nothing to load, whatever view shows it.
void replaceImagesWithAltText(QTextDocument& document) {
  std::vector<std::pair<int, QString>> images; // position and alt text, in document order
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
        const QString alt = fragment.charFormat().stringProperty(QTextFormat::ImageAltText);
        for (int i = 0; i < fragment.length(); ++i) {
          images.emplace_back(fragment.position() + i, alt);
        }
      }
    }
  }
  QTextCursor cursor(&document);
  // From the end, so earlier positions stay valid.
  for (auto it = images.rbegin(); it != images.rend(); ++it) {
    cursor.setPosition(it->first);
    cursor.setPosition(it->first + 1, QTextCursor::KeepAnchor);
    cursor.insertText(it->second, QTextCharFormat());
  }
}

bool isCode(const QTextBlock& block) {
  return block.isValid() && block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

// Block formats for reading: the Markdown reader gives headings no room above them and code no
// ground of its own, so an answer reads as one run of lines. Code is laid out like prose: the
// reader keeps each line of code whole, and one line longer than the view is wide then widens
// the whole document, every paragraph running past the view's edge. Lines that wrap stay in
// sight; copying takes the code as written.
void formatBlocksForReading(QTextDocument& document) {
  const QBrush codeGround(kCodeGround);
  QTextCursor cursor(&document);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    if (format.headingLevel() == 6) {
      // The smallest heading is small print (a conversation's times): no larger than the text.
      format.setTopMargin(block == document.begin() ? 0 : 10);
      format.setBottomMargin(2);
      cursor.setPosition(block.position());
      cursor.setBlockFormat(format);
      cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
      QTextCharFormat small;
      small.setProperty(QTextFormat::FontSizeAdjustment, -1);
      small.setFontWeight(QFont::Normal);
      cursor.mergeCharFormat(small);
      continue;
    }
    if (format.headingLevel() > 0) {
      const bool first = block == document.begin();
      format.setTopMargin(first ? 0 : (format.headingLevel() == 1 ? 12 : 8));
      format.setBottomMargin(4);
    } else if (isQuote(block) && !isQuote(block.next())) {
      format.setBottomMargin(std::max<qreal>(format.bottomMargin(), 8));
    } else if (isCode(block)) {
      format.setNonBreakableLines(false);
      format.setBackground(codeGround);
      format.setTopMargin(isCode(block.previous()) ? 0 : 4);
      format.setBottomMargin(isCode(block.next()) ? 0 : 4);
    } else {
      continue;
    }
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
  }
}

// Whether `text` (a line without its indentation) reads as the plain text of a paragraph both
// where it stands and after a space: not a list item, quote, heading, table row, thematic break
// or link definition, nothing a line may start that ends the paragraph above it.
bool isParagraphText(QStringView text) {
  if (!isPlainParagraph(text) || text[0] == QLatin1Char('_') || text.contains(QLatin1Char('|')) ||
      (text[0] == QLatin1Char('[') && text.contains(QLatin1String("]:")))) {
    return false;
  }
  qsizetype at = 0;
  while (at < text.size() && text[at].isDigit()) {
    ++at;
  }
  return at == 0 || at == text.size() ||
         (text[at] != QLatin1Char('.') && text[at] != QLatin1Char(')'));
}

// A line that ends in a space, a tab or a backslash ends with a hard break (or would run its
// spaces into the next line's text).
bool endsPlainly(QStringView line) {
  return !line.isEmpty() && !QStringView(u" \t\\\r").contains(line.back());
}

// Markdown reads a line feed inside a paragraph as a soft break, shown as a space; but the
// reader adds such a paragraph line by line, each addition costing time in proportion to what
// the paragraph already holds, so a log or a list of short lines without markers took minutes.
// Written as the space it shows as, the same paragraph is one line, built at once, which
// breakLongLines then cuts into bounded blocks.
QString joinSoftBreaks(const QString& markdown) {
  QString result;
  result.reserve(markdown.size());
  FenceTracker fences;
  bool continuable = false; // the line last written is paragraph text the next line may continue
  bool inTable = false;     // a table's rows run on until a blank line, with or without bars
  for (qsizetype start = 0; start <= markdown.size();) {
    qsizetype end = markdown.indexOf(QLatin1Char('\n'), start);
    if (end < 0) {
      end = markdown.size();
    }
    const QStringView line = QStringView(markdown).mid(start, end - start);
    qsizetype indent = 0;
    while (indent < line.size() && line[indent] == QLatin1Char(' ')) {
      ++indent;
    }
    const QStringView text = line.mid(indent);
    inTable = (inTable || line.contains(QLatin1Char('|'))) && !text.trimmed().isEmpty();
    // Deeper indentation is code, unless the line continues a paragraph.
    const bool paragraphText =
        !fences.isCode(line) && !inTable && isParagraphText(text) && (indent <= 3 || continuable);
    if (continuable && paragraphText) {
      result += QLatin1Char(' ');
      result += text;
    } else {
      if (start > 0) {
        result += QLatin1Char('\n');
      }
      result += line;
    }
    continuable = paragraphText && endsPlainly(line);
    start = end + 1;
  }
  return result;
}

} // namespace

QString breakLongLines(const QString& input, qsizetype longest) {
  const QString markdown = joinSoftBreaks(input);
  if (markdown.size() <= longest) {
    return markdown;
  }
  QString result;
  result.reserve(markdown.size() + markdown.size() / longest * 2);
  qsizetype start = 0;
  FenceTracker fences;
  while (start <= markdown.size()) {
    qsizetype end = markdown.indexOf(QLatin1Char('\n'), start);
    if (end < 0) {
      end = markdown.size();
    }
    const QStringView line = QStringView(markdown).mid(start, end - start);
    fences.isCode(line);
    const bool inCode = fences.insideBlock();
    if (line.size() <= longest) {
      result += line;
    } else {
      // A plain paragraph goes on as paragraphs of its own: each is a text block, which the
      // view lays out and hands over separately, where one block with hard breaks would still
      // be laid out whole. Inside a list, quote or table a hard break (two trailing spaces)
      // keeps the structure; in code a plain line feed shows the rest on the next line.
      const QLatin1String breakWith = inCode                   ? QLatin1String("\n")
                                      : isPlainParagraph(line) ? QLatin1String("\n\n")
                                                               : QLatin1String("  \n");
      for (qsizetype from = 0; from < line.size();) {
        const qsizetype to = pieceEnd(line, from, longest);
        const QStringView piece = line.mid(from, to - from);
        if (from > 0 && !inCode) {
          result += keepAsText(piece);
        } else {
          result += piece;
        }
        if (to < line.size()) {
          result += breakWith;
        }
        from = to;
      }
    }
    if (end == markdown.size()) {
      break;
    }
    result += QLatin1Char('\n');
    start = end + 1;
  }
  return result;
}

namespace {

void collectTables(QTextFrame* frame, std::vector<QTextTable*>& tables) {
  for (QTextFrame* child : frame->childFrames()) {
    if (auto* table = qobject_cast<QTextTable*>(child)) {
      tables.push_back(table);
    }
    collectTables(child, tables);
  }
}

// Tables as a reader expects them: one thin rule between cells rather than the reader's double
// borders, room around each cell's text, and a header row set apart.
void formatTables(QTextDocument& document) {
  std::vector<QTextTable*> tables;
  collectTables(document.rootFrame(), tables);
  for (QTextTable* table : tables) {
    QTextTableFormat format = table->format();
    format.setBorderCollapse(true);
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(kRuleColour);
    format.setCellSpacing(0);
    format.setCellPadding(6);
    format.setHeaderRowCount(1);
    format.setTopMargin(4);
    format.setBottomMargin(8);
    table->setFormat(format);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (int column = 0; column < table->columns(); ++column) {
      QTextTableCell cell = table->cellAt(0, column);
      QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
      cellFormat.setBackground(kHeaderGround);
      cell.setFormat(cellFormat);
      QTextCursor text = cell.firstCursorPosition();
      text.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
      text.mergeCharFormat(bold);
    }
  }
}

} // namespace

std::unique_ptr<QTextDocument> buildSafeDocument(const QString& markdown, const DocumentLook& look,
                                                 QThread* owner) {
  auto document = std::make_unique<SafeTextDocument>();
  document->setUndoRedoEnabled(false); // shown, never edited
  applyDocumentLook(*document, look);
  document->setMarkdown(breakLongLines(markdown), kSafeMarkdownFeatures);
  replaceImagesWithAltText(*document);
  formatBlocksForReading(*document);
  formatTables(*document);
  colourMutedText(*document, look.mutedText);
  if (owner != nullptr) {
    document->moveToThread(owner);
  }
  return document;
}

} // namespace formatting
