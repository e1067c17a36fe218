#include "formatting/safe_document.h"

#include <QBrush>
#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QThread>
#include <vector>

namespace formatting {

QVariant SafeTextDocument::loadResource(int /*type*/, const QUrl& /*name*/) {
  return {};
}

DocumentLook documentLookOf(const QTextDocument& document) {
  DocumentLook look;
  look.font = document.defaultFont();
  look.styleSheet = document.defaultStyleSheet();
  look.textOption = document.defaultTextOption();
  look.margin = document.documentMargin();
  look.indentWidth = document.indentWidth();
  return look;
}

void applyDocumentLook(QTextDocument& document, const DocumentLook& look) {
  document.setDefaultFont(look.font);
  document.setDefaultStyleSheet(look.styleSheet);
  document.setDefaultTextOption(look.textOption);
  document.setDocumentMargin(look.margin);
  document.setIndentWidth(look.indentWidth);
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
  // Grey at low opacity shows on the light and on the dark ground alike.
  const QBrush codeGround(QColor(128, 128, 128, 40));
  QTextCursor cursor(&document);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    QTextBlockFormat format = block.blockFormat();
    if (format.headingLevel() > 0) {
      const bool first = block == document.begin();
      format.setTopMargin(first ? 0 : (format.headingLevel() == 1 ? 12 : 8));
      format.setBottomMargin(4);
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

std::unique_ptr<QTextDocument> buildSafeDocument(const QString& markdown, const DocumentLook& look,
                                                 QThread* owner) {
  auto document = std::make_unique<SafeTextDocument>();
  document->setUndoRedoEnabled(false); // shown, never edited
  applyDocumentLook(*document, look);
  document->setMarkdown(breakLongLines(markdown), kSafeMarkdownFeatures);
  replaceImagesWithAltText(*document);
  formatBlocksForReading(*document);
  if (owner != nullptr) {
    document->moveToThread(owner);
  }
  return document;
}

} // namespace formatting
