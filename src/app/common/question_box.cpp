/*
 * Reaches the question box through one guarded pointer, so each call that acts on it does nothing
 * before a box is set or after it is deleted.
 */
#include "app/common/question_box.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace app {
namespace {

QPointer<QPlainTextEdit> questionBox;

} // namespace

void setQuestionBox(QPlainTextEdit* box) {
  questionBox = box;
}

QString questionText(const QPlainTextEdit& entry) {
  QStringList lines;
  // Even an empty document has one block, which gives an empty string.
  for (QTextBlock block = entry.document()->begin(); block.isValid(); block = block.next()) {
    lines << block.text();
  }
  return lines.join(QLatin1Char('\n'));
}

void focusQuestionInput() {
  if (questionBox && !questionBox->hasFocus()) {
    questionBox->setFocus(Qt::OtherFocusReason);
  }
}

void giveQuestionBack(const QString& question) {
  if (questionBox && questionBox->document()->isEmpty()) {
    questionBox->setPlainText(question);
    questionBox->moveCursor(QTextCursor::End);
  }
}

void questionResent(const QString& question) {
  // Compares the exact text, so an edited question stays.
  if (questionBox && questionText(*questionBox) == question) {
    questionBox->clear();
  }
}

} // namespace app
