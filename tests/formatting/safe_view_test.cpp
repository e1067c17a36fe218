#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <sys/stat.h>

#include "formatting/answer_copy.h"
#include "formatting/markdown_escape.h"
#include "formatting/safe_document.h"
#include "formatting/safe_markdown_view.h"
#include "formatting/smart_layout.h"
#include "layout_pass_counter.h"

namespace {

using formatting::SafeMarkdownView;

QString shownText(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown, formatting::kSafeMarkdownFeatures);
  // Hard line breaks show as U+2028 in one block or as separate blocks.
  return document.toPlainText().replace(QChar(0x2028), QLatin1Char('\n'));
}

TEST(EscapeMarkdown, OutsideTextShowsAsWritten) {
  const char* const cases[] = {
      "![x](/dev/zero)",
      "What does <div> do?",
      "template <typename T> and List<String>",
      R"(C:\Users\me\notes.txt and \* not emphasis \\)",
      "*a* _b_ [c](d) # e ! f ` g | h ~~i~~ &amp; &#35;",
      "# heading",
      "> quote",
      "- item",
      "+ item",
      "1. first",
      "12) twelve",
      "---",
      "===",
      "| a | b |\n|---|---|\n| 1 | 2 |",
      "    four spaces would be code",
      "line one\nline two\n\nafter a blank line",
      "```python\nx\n```",
      "<https://example.com> www.example.com",
      "gemma3:1b",
      "![x](%2Fdev%2Fzero).txt",
      "tab\tinside and  two spaces",
  };
  for (const char* text : cases) {
    EXPECT_EQ(shownText(QString::fromStdString(formatting::escapeMarkdown(text))),
              QString::fromUtf8(text))
        << text << "\nescaped: " << formatting::escapeMarkdown(text);
  }
}

TEST(EscapeMarkdown, TrailingLineFeedsShowNothing) {
  EXPECT_EQ(shownText(QString::fromStdString(formatting::escapeMarkdown("a\n\n"))), "a");
}

// Shows `markdown` through the background path and waits until it is swapped in.
void showAndWait(SafeMarkdownView& view, const QString& markdown) {
  bool shown = false;
  view.onDocumentShown = [&] { shown = true; };
  view.showMarkdown(markdown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 20000));
  view.onDocumentShown = nullptr;
}

TEST(SafeMarkdownView, HtmlShapedTextShowsAsText) {
  SafeMarkdownView view;
  showAndWait(view,
              "You need the <iostream> header. Then compile it.\n\nUse List<String> in Java.");
  EXPECT_EQ(view.toPlainText(),
            "You need the <iostream> header. Then compile it.\nUse List<String> in Java.");
}

TEST(SafeMarkdownView, ImagesShowAltTextAndLoadNothing) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("pipe");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  for (const QString& source : {QStringLiteral("/dev/zero"), fifo}) {
    SafeMarkdownView view;
    view.resize(400, 300);
    view.show();
    QElapsedTimer timer;
    timer.start();
    view.showMarkdownNow(QStringLiteral("before ![x](") + source + QStringLiteral(") after"));
    view.repaint(); // lays out and paints: any resource would be loaded now
    EXPECT_LT(timer.elapsed(), 5000) << source.toStdString();
    EXPECT_EQ(view.toPlainText(), "before x after") << source.toStdString();
  }
}

TEST(SafeMarkdownView, LinkClickDoesNotReplaceTheContent) {
  SafeMarkdownView view;
  view.resize(500, 200);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  showAndWait(view, "Read [the notes](notes.txt) first.");
  QUrl ignored;
  view.onLinkIgnored = [&](const QUrl& link) { ignored = link; };

  const int linkAt = static_cast<int>(view.toPlainText().indexOf("notes")) + 1;
  QTextCursor cursor(view.document());
  cursor.setPosition(linkAt);
  const QPoint point = view.cursorRect(cursor).center();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
  QTest::qWait(50);

  EXPECT_EQ(ignored, QUrl("notes.txt"));
  EXPECT_EQ(view.toPlainText(), "Read the notes first.");
}

TEST(SafeMarkdownView, NewerTextIsNeverReplacedByAnOlderBuild) {
  SafeMarkdownView view;
  std::string big(300'000, 'x');
  view.showMarkdown(QString::fromStdString(big)); // slow to build
  view.showMarkdownNow("Later text");
  QTest::qWait(3000);
  EXPECT_EQ(view.toPlainText(), "Later text");
}

// Qt's raster painting waits on the global thread pool: builds that queued there would hold the
// window up, so a view builds on threads of its own and shows its text while that pool is busy.
TEST(SafeMarkdownView, BuildsWhileQtsGlobalPoolIsBusy) {
  QThreadPool* global = QThreadPool::globalInstance();
  QSemaphore release;
  const int busy = global->maxThreadCount();
  for (int i = 0; i < busy; ++i) {
    global->start([&release] { release.acquire(); });
  }
  SafeMarkdownView view;
  bool shown = false;
  view.onDocumentShown = [&] { shown = true; };
  view.showMarkdown(QString(5000, QLatin1Char('x')));
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown; }, 10000));
  release.release(busy);
  global->waitForDone();
  EXPECT_EQ(view.toPlainText(), QString(5000, QLatin1Char('x')));
}

// An answer with a numbered Solution block whose code has indentation, a blank line, a tab,
// trailing spaces and a line that looks like a gutter itself.
constexpr const char* kAnswer = "Intro text.\n"
                                "\n"
                                "```python\n"
                                "def f(x):\n"
                                "    if x:\n"
                                "\treturn 1  \n"
                                "\n"
                                "    return 2\n"
                                "3 │ not a gutter\n"
                                "a\n"
                                "b\n"
                                "c\n"
                                "d\n"
                                "```\n"
                                "\n"
                                "Second:\n"
                                "\n"
                                "~~~c++\n"
                                "  int main() {}\n"
                                "~~~\n";

class AnswerCopyTest : public testing::Test {
protected:
  void SetUp() override {
    rendered = formatting::renderAnswer(kAnswer);
    ASSERT_EQ(rendered.CodeBlocks.size(), 2U);
    view.resize(600, 400);
    showAndWait(view, QString());
    bool shown = false;
    view.onDocumentShown = [&] { shown = true; };
    view.showAnswer(rendered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 20000));
  }

  int positionOf(const QString& text) const {
    const qsizetype at = view.document()->toPlainText().indexOf(text);
    EXPECT_GE(at, 0) << text.toStdString();
    return static_cast<int>(at);
  }

  formatting::RenderedAnswer rendered;
  SafeMarkdownView view;
};

TEST_F(AnswerCopyTest, CodeBlockAtGivesTheCodeAsWritten) {
  const std::string first = "def f(x):\n    if x:\n\treturn 1  \n\n    return 2\n3 │ not a gutter\n"
                            "a\nb\nc\nd";
  EXPECT_EQ(rendered.CodeBlocks[0].Code, first);
  EXPECT_EQ(view.codeBlockAt(positionOf("return 2")).toStdString(), first);
  EXPECT_EQ(view.codeBlockAt(positionOf("int main")).toStdString(), "  int main() {}");
  EXPECT_TRUE(view.codeBlockAt(positionOf("Intro text")).isNull());
}

TEST_F(AnswerCopyTest, SelectionCopyDropsTheGutter) {
  const struct {
    const char* from;
    int fromOffset;
    const char* to;
    int toOffset;
    const char* expected;
  } cases[] = {
      // whole lines, from the first gutter to past the last line
      {" 1 │ def", 0, " 5 │     return 2", 17,
       "def f(x):\n    if x:\n\treturn 1  \n\n    return 2"},
      // starting inside a gutter takes the whole line
      {" 6 │ 3 │", 2, " 6 │ 3 │ not a gutter", 21, "3 │ not a gutter"},
      // part of one line
      {" 2 │     if x:", 9, " 2 │     if x:", 11, "if"},
      // from prose into code and out again
      {"Intro text", 6, "Second", 6,
       nullptr}, // checked below: prose kept, every code line without its gutter
  };
  for (const auto& c : cases) {
    QTextCursor cursor(view.document());
    cursor.setPosition(positionOf(c.from) + c.fromOffset);
    cursor.setPosition(positionOf(c.to) + c.toOffset, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    const QString copied = view.selectionCopyText();
    if (c.expected != nullptr) {
      EXPECT_EQ(copied.toStdString(), c.expected) << c.from;
      continue;
    }
    EXPECT_TRUE(copied.startsWith("text.")) << copied.toStdString();
    EXPECT_TRUE(copied.contains(QString::fromStdString(rendered.CodeBlocks[0].Code)))
        << copied.toStdString();
    EXPECT_FALSE(copied.contains(" 1 │ ")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("Second")) << copied.toStdString();
  }
}

TEST_F(AnswerCopyTest, CopyingPutsTheGutterlessTextOnTheClipboard) {
  QTextCursor cursor(view.document());
  cursor.setPosition(positionOf("1 │   int main"));
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  view.setTextCursor(cursor);
  view.copy();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "  int main() {}");
}

} // namespace

namespace {

// A long answer is moved into the view in pieces; the result must be the document a single
// build gives, lists and tables included.
TEST(SafeMarkdownView, LargeAnswerShownInPiecesEqualsTheWholeDocument) {
  std::string answer;
  for (int i = 0; answer.size() < 120'000; ++i) {
    answer += "Paragraph " + std::to_string(i) + " with **bold** and `code`.\n\n";
    answer += "1. first\n2. second\n   - nested\n3. third\n\n";
    answer += "| a | b |\n|---|---|\n| " + std::to_string(i) + " | x |\n\n";
    answer += "```python\nprint(" + std::to_string(i) + ")\n```\n\n";
  }
  const formatting::RenderedAnswer rendered = formatting::renderAnswer(answer);
  SafeMarkdownView view;
  view.resize(600, 400);
  view.show();
  bool shown = false;
  view.onDocumentShown = [&] { shown = true; };
  view.showAnswer(rendered);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 60000));

  const auto whole =
      formatting::buildSafeDocument(QString::fromStdString(rendered.Markdown),
                                    formatting::documentLookOf(*view.document()), nullptr);
  EXPECT_GT(whole->characterCount(), 4 * formatting::kShownChunk);
  EXPECT_EQ(view.document()->toPlainText(), whole->toPlainText());
  EXPECT_EQ(view.document()->toMarkdown(), whole->toMarkdown());
  EXPECT_EQ(view.document()->blockCount(), whole->blockCount());
  // The copy functions still find every formatted block.
  EXPECT_EQ(formatting::findCodeRegions(*view.document(), rendered.CodeBlocks).size(),
            rendered.CodeBlocks.size());
}

} // namespace

namespace {

// Every emoji is decoded again on every pass (Qt keeps no glyph cache for colour bitmap fonts),
// so a new text is laid out only at the width it is shown at, not first without a width.
TEST(SafeMarkdownView, ANewTextIsLaidOutOnlyAtTheViewsWidth) {
  LayoutPassCounter counter; // outlives the view, whose document's layout calls it
  SafeMarkdownView view;
  view.resize(500, 300);
  view.show();
  auto document = std::make_unique<QTextDocument>();
  QTextCursor cursor(document.get());
  cursor.insertText(QStringLiteral("Words and an emoji 📸 before the counted object "));
  QTextCharFormat object;
  object.setObjectType(LayoutPassCounter::kType);
  cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
  QTextDocument* shown = document.get();
  QObject::connect(shown, &QTextDocument::documentLayoutChanged, &counter, [&] {
    shown->documentLayout()->registerHandler(LayoutPassCounter::kType, &counter);
  });

  view.showDocument(std::move(document));
  QCoreApplication::processEvents();

  ASSERT_EQ(view.document(), shown);
  ASSERT_FALSE(counter.widths.empty());
  for (const qreal width : counter.widths) {
    EXPECT_EQ(width, view.viewport()->width()) << "a pass at a width it is not shown at";
  }
}

} // namespace

namespace {

// A megabyte answer keeps the event loop turning while it is built and shown. Rendering it on
// the UI thread stalls for many seconds (far more under sanitizers); the bound leaves room for
// a loaded machine.
TEST(SafeMarkdownView, MegabyteAnswerLeavesTheUiThreadResponsive) {
  std::string answer;
  for (int i = 0; answer.size() < 1'000'000; ++i) {
    answer += "Step " + std::to_string(i) + ": the loop visits each element once. ";
    answer += i % 50 == 49 ? "\n\n```python\nx = " + std::to_string(i) + "\n```\n\n" : "";
  }
  const formatting::RenderedAnswer rendered = formatting::renderAnswer(answer);
  SafeMarkdownView view;
  view.resize(600, 400);
  view.show();
  bool shown = false;
  view.onDocumentShown = [&] { shown = true; };

  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longest = 0;
  view.showAnswer(rendered);
  while (!shown && clock.elapsed() < 240'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(1);
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  }
  ASSERT_TRUE(shown);
  EXPECT_LT(longest, 1500) << "ms";
  EXPECT_EQ(view.document()->characterCount(),
            formatting::buildSafeDocument(QString::fromStdString(rendered.Markdown), {}, nullptr)
                ->characterCount());
}

} // namespace

namespace {

// An overlong line is shown in pieces, each a text block of bounded length, with every word
// still there as text: a piece that starts like a list, heading or quote stays text.
TEST(BreakLongLines, OverlongLinesBecomeBoundedBlocksOfTheSameText) {
  struct Case {
    const char* name;
    QString line;
  };
  QString words;
  for (int i = 0; words.size() < 20'000; ++i) {
    words += QStringLiteral("word%1 - # > 2. + | ").arg(i);
  }
  const std::vector<Case> cases = {
      {"plain paragraph", words},
      {"list item", QStringLiteral("- ") + words},
      {"quote", QStringLiteral("> ") + words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString broken = formatting::breakLongLines(c.line, 4096);
    QTextDocument document;
    document.setMarkdown(broken, formatting::kSafeMarkdownFeatures);
    QString shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      shown += block.text() + QLatin1Char(' ');
    }
    shown.replace(QChar(0x2028), QLatin1Char(' '));
    EXPECT_EQ(shown.simplified(),
              QString(c.line).remove(QRegularExpression("^[->] ")).simplified());
    if (QStringLiteral("plain paragraph") == QLatin1String(c.name)) {
      EXPECT_GE(document.blockCount(), 5);
      for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        EXPECT_LE(block.length(), 4097);
      }
    }
  }
}

} // namespace

namespace {

QString asHtml(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown, formatting::kSafeMarkdownFeatures);
  return document.toHtml();
}

// The line feeds of a paragraph are written as the spaces they show as, and nothing else
// changes: every other construct a line can start, end or continue reads as before.
TEST(BreakLongLines, SoftBreaksBecomeSpacesAndNothingElseChanges) {
  const char* const cases[] = {
      "a log line\nanother line\n2024-05-01 12:00 a dated line\nthe end",
      "text  \nafter a hard break\\\nafter a backslash break\nlast",
      "para\n- item\n- item two\ncontinued lazily\nand again\n\n1. one\n2. two",
      "para\n2. not a list here\n3) nor here\n\n2. a list here",
      "para\n# heading\nnext\n> quote\nlazy quote text\n\nTitle\nmore title\n===\n\nSub\n---",
      "para\n```\ncode\nmore code\n```\nafter\n\n~~~\nx\ny\n~~~",
      "para\n    still the paragraph\n\n    indented code\n    more code",
      "- item\n  continued\n  again\n\n      code in item\n      more",
      "head | er\n--- | ---\ncell | x\nrow without bars\nanother\n\npara\ntext | with bar\nend",
      "para\n___\nafter\n***\nend",
      "[ref]: https://example.com\nnext line\n\nsee [ref]\nand *emphasis\nacross* lines "
      "`code\nspan` end",
      "line\r\nwindows line\r\nend",
      "\ttabbed\nline\n\n   three spaces\nline",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const QString markdown = QString::fromUtf8(text);
    EXPECT_EQ(asHtml(formatting::breakLongLines(markdown)), asHtml(markdown));
  }
  EXPECT_EQ(formatting::breakLongLines(QStringLiteral("one\ntwo\nthree")),
            QStringLiteral("one two three"));
}

// A long list or a log of short lines (80 characters a line, 256 KiB in all) builds about as
// fast as the same text in one line; as one paragraph of soft breaks it took seconds.
TEST(BreakLongLines, AParagraphOfShortLinesBuildsInLinearTime) {
  QString lines;
  for (int i = 0; lines.size() < 256 * 1024; ++i) {
    lines += QStringLiteral("row %1 of a long log, with a few words to fill it to eighty chars\n")
                 .arg(i, 8, 10, QLatin1Char('0'));
  }
  QElapsedTimer clock;
  clock.start();
  const auto document = formatting::buildSafeDocument(lines, {}, nullptr);
  const qint64 elapsed = clock.elapsed();
  EXPECT_LT(elapsed, 3000) << "ms";
  EXPECT_EQ(document->toPlainText().simplified(), QString(lines).simplified());
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    EXPECT_LE(block.length(), formatting::kLongestShownParagraph + 1);
  }
}

} // namespace
