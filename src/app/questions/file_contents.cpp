#include "app/questions/file_contents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QTextDocument>
#include <memory>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/questions/questions_texts.h"
#include "formatting/markdown_escape.h"

namespace app {
namespace {} // namespace

QString fileExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QString fileContentsText(const QString& fileName, const QString& fileType,
                         const std::string& content) {
  const std::string fence = formatting::codeFenceFor(content);
  const std::string type = fileType.toStdString();
  // The name and type are outside text and show as written. The type also tags the fence; one
  // that could end or break the fence line tags nothing instead.
  const bool typeFitsFence = type.find_first_of("`\r\n") == std::string::npos;
  // Bytes that are not UTF-8 (a binary file, an old 8-bit encoding) show as replacement
  // characters rather than failing the whole view.
  return QString::fromStdString(fillTemplate(
      questions_texts::kFileContents,
      {formatting::escapeMarkdown(fileName.toStdString()), formatting::escapeMarkdown(type), fence,
       typeFitsFence ? type : std::string(), content, fence}));
}

DocumentLook outputDocumentLook() {
  if (QTextBrowser* output = state().outputText) {
    return formatting::documentLookOf(*output->document());
  }
  return {};
}

QTextDocument* buildOutputDocument(const QString& markdown, const DocumentLook& look) {
  return formatting::buildSafeDocument(markdown, look, QCoreApplication::instance()->thread())
      .release();
}

void showOutputDocument(QTextDocument* document) {
  showPanelDocument(std::unique_ptr<QTextDocument>(document));
}

} // namespace app
