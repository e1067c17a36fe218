#include "app/questions/file_contents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>

#include "app/common/text_templates.h"
#include "app/questions/questions_texts.h"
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
  const std::string fence(
      static_cast<std::size_t>(std::max(kShortestFence, longestBacktickRun(content) + 1)), '`');
  const std::string type = fileType.toStdString();
  // Bytes that are not UTF-8 (a binary file, an old 8-bit encoding) show as replacement
  // characters rather than failing the whole view.
  return QString::fromStdString(fillTemplate(
      questions_texts::kFileContents, {fileName.toStdString(), type, fence, type, content, fence}));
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
