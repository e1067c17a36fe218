#include "app/questions/file_contents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>

#include "app/shell/app_state.h"

namespace app {
namespace {

constexpr qsizetype kShortestFence = 3;

qsizetype longestBacktickRun(const std::string& content) {
  qsizetype longest = 0;
  qsizetype run = 0;
  for (const char c : content) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

} // namespace

QString fileExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QString fileContentsText(const QString& fileName, const QString& fileType,
                         const std::string& content) {
  const QString fence(std::max(kShortestFence, longestBacktickRun(content) + 1), QLatin1Char('`'));
  // Bytes that are not UTF-8 (a binary file, an old 8-bit encoding) show as replacement
  // characters rather than failing the whole view.
  const QString text = QString::fromUtf8(content.data(), static_cast<qsizetype>(content.size()));
  return QStringLiteral("## 📄 File Contents\n\n**File:** ") + fileName +
         QStringLiteral("\n\n**File Type:** ") + fileType + QStringLiteral("\n\n### Content:\n\n") +
         fence + fileType + QLatin1Char('\n') + text + QLatin1Char('\n') + fence;
}

DocumentLook outputDocumentLook() {
  DocumentLook look;
  if (QTextBrowser* output = state().outputText) {
    const QTextDocument* document = output->document();
    look.font = document->defaultFont();
    look.styleSheet = document->defaultStyleSheet();
    look.textOption = document->defaultTextOption();
    look.margin = document->documentMargin();
    look.indentWidth = document->indentWidth();
  }
  return look;
}

QTextDocument* buildOutputDocument(const QString& markdown, const DocumentLook& look) {
  auto* document = new QTextDocument;
  document->setDefaultFont(look.font);
  document->setDefaultStyleSheet(look.styleSheet);
  document->setDefaultTextOption(look.textOption);
  document->setDocumentMargin(look.margin);
  document->setIndentWidth(look.indentWidth);
  document->setMarkdown(markdown);
  document->moveToThread(QCoreApplication::instance()->thread());
  return document;
}

void showOutputDocument(QTextDocument* document) {
  QTextBrowser* output = state().outputText;
  if (output == nullptr) {
    delete document;
    return;
  }
  // Parented to the panel, the document is deleted when the next one replaces it.
  document->setParent(output);
  output->setDocument(document);
}

} // namespace app
