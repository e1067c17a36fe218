#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <QVariant>
#include <memory>

class QThread;

namespace formatting {

// Markdown as outside text may hold it: GitHub tables and strike-through, but raw HTML shown as
// the text it is, so `<iostream>` or `List<String>` cannot swallow what follows.
inline constexpr QTextDocument::MarkdownFeatures kSafeMarkdownFeatures =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                    QTextDocument::MarkdownNoHTML);

// A document that loads nothing: an image in an answer shows its alt text instead of making the
// program read a local file (a FIFO would block for good, /dev/zero would never end) or a URL.
class SafeTextDocument : public QTextDocument {
public:
  using QTextDocument::QTextDocument;

protected:
  QVariant loadResource(int type, const QUrl& name) override;
};

// How a view's document is set up, copied onto a document built elsewhere.
struct DocumentLook {
  QFont font;
  QString styleSheet;
  QTextOption textOption;
  qreal margin = 4;
  qreal indentWidth = 40;
  QColor mutedText; // quotes and small print; invalid: the text colour
};
DocumentLook documentLookOf(const QTextDocument& document);
void applyDocumentLook(QTextDocument& document, const DocumentLook& look);

// The colour for quotes and small print on a view of `palette`: the text colour toned towards the
// ground, still well readable on it.
QColor mutedTextColour(const QPalette& palette);

// Gives the quotes and the small print (level-six headings, such as a conversation's times) of
// `document` the muted colour; for a view whose palette changed.
void colourMutedText(QTextDocument& document, const QColor& colour);

// Whether `block` belongs to a block quote: the view draws a bar beside it.
bool isQuote(const QTextBlock& block);

// A document larger than this many characters is shown in pieces of about this size.
inline constexpr int kShownChunk = 8 * 1024;

// Where a piece of `document` that starts at `from` should end: at the first block boundary at
// least `size` characters on that is outside any list or table (a list cut in two would number
// again from one), or at the end.
int chunkEnd(const QTextDocument& document, int from, int size);

// A paragraph longer than this is laid out as several for display: one line of text costs the
// layout time that grows faster than its length.
inline constexpr qsizetype kLongestShownParagraph = 16 * 1024;

// Breaks every paragraph line longer than `longest` characters into lines at most that long (at
// a space where there is one), so no single text block costs more than a bounded layout. The
// lines of a paragraph are first joined into one, their soft breaks written as the spaces they
// show as, since the reader builds a paragraph of many lines in quadratic time. Code blocks and
// other lines keep their text; only line breaks change.
QString breakLongLines(const QString& markdown, qsizetype longest = kLongestShownParagraph);

// Builds the displayed document of `markdown`: safe features, no resources, `look` applied,
// overlong lines broken. Any thread; the document is moved to `owner` (the UI thread) before it
// is returned, so that thread may take it over at once.
std::unique_ptr<QTextDocument> buildSafeDocument(const QString& markdown, const DocumentLook& look,
                                                 QThread* owner);

} // namespace formatting
