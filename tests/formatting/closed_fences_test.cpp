// Notices appended after an answer cut inside a code block must read as Markdown, not as code.
// Qt's Markdown reader (md4c, a CommonMark parser) is the judge of what ends up inside a block.

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include "formatting/closed_fences.h"
#include "formatting/safe_document.h"

namespace {

using formatting::ClosedFences;

// The texts of the blocks that are not code in the document `markdown` makes.
QStringList proseBlocks(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown, formatting::kSafeMarkdownFeatures);
  QStringList prose;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence) &&
        !block.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage) &&
        block.charFormat().fontFixedPitch() == false) {
      prose << block.text();
    }
  }
  return prose;
}

struct Case {
  const char* name;
  const char* answer;
  const char* closed; // what ClosedFences gives
};

const Case kCases[] = {
    {"open backtick fence", "Here:\n```python\nprint(1)", "Here:\n```python\nprint(1)\n```\n"},
    {"open fence ending in a line feed", "```\nx\n", "```\nx\n```\n"},
    {"longer fence", "````md\n```\ninner\n```\n", "````md\n```\ninner\n```\n````\n"},
    {"tilde fence", "~~~~\ncode ```\n~~~", "~~~~\ncode ```\n~~~\n~~~~\n"},
    {"indented fence", "   ```js\n   let a;", "   ```js\n   let a;\n   ```\n"},
    {"fence in a list item", "1. Run:\n   ```sh\n   make", "1. Run:\n   ```sh\n   make\n   ```\n"},
    {"closed fence stays", "```\nx\n```", "```\nx\n```"},
    {"closer with trailing spaces", "```\nx\n```  \nafter", "```\nx\n```  \nafter"},
    {"closer with text is code", "```\nx\n``` no", "```\nx\n``` no\n```\n"},
    {"shorter closer is code", "````\nx\n```", "````\nx\n```\n````\n"},
    {"other character is code", "```\n~~~", "```\n~~~\n```\n"},
    {"inline code is no fence", "use ```a``` here", "use ```a``` here"},
    {"backtick in info string", "```a`b\ntext", "```a`b\ntext"},
    {"four spaces is indented code", "    ```\n    x", "    ```\n    x"},
    {"two fences, second open", "```\na\n```\ntext\n~~~\nb", "```\na\n```\ntext\n~~~\nb\n~~~\n"},
    {"empty", "", ""},
    {"crlf lines", "```\r\nx\r\n", "```\r\nx\r\n```\n"},
};

TEST(ClosedFences, ClosesWhatIsOpenAndNothingElse) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClosedFences(c.answer), c.closed);
  }
}

// The notice the program appends after a stopped or cut answer lands outside every code block,
// and the code keeps its text.
TEST(ClosedFences, ANoticeAfterTheAnswerIsNotCode) {
  const QString notice = QStringLiteral("Stopped notice");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const QString closed = QString::fromStdString(ClosedFences(c.answer));
    const QString withNotice = closed + QStringLiteral("\n\n---\n\n## ") + notice;
    EXPECT_TRUE(proseBlocks(withNotice).contains(notice)) << withNotice.toStdString();
    // The code the model wrote is still there, line for line.
    QTextDocument before;
    before.setMarkdown(QString::fromUtf8(c.answer), formatting::kSafeMarkdownFeatures);
    QTextDocument after;
    after.setMarkdown(closed, formatting::kSafeMarkdownFeatures);
    EXPECT_EQ(after.toPlainText(), before.toPlainText());
  }
}

} // namespace
