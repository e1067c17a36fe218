#include "app/shell/question_input.h"

#include <QAction>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include "app/common/conversation_thread.h"
#include "app/common/question_box.h"
#include "app/common/text_templates.h"
#include "app/history/history_texts.h"
#include "app/history/remembered_conversation.h"
#include "app/questions/ai_query.h"
#include "app/questions/outside_pictures.h"
#include "ui/layout_helpers.h"

namespace app {
namespace {

// Enough to see a traceback's shape or a short function; longer questions scroll.
constexpr int kMostLinesShown = 6;

class QuestionEntry : public QPlainTextEdit {
public:
  QuestionEntry() {
    setObjectName(QStringLiteral("aiEntry"));
    setPlaceholderText(QStringLiteral("Ask AI anything..."));
    setAccessibleName(QStringLiteral("Ask AI anything..."));
    // Tab moves on to Send, as from a one-line entry; a question needs no tab characters typed.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fitToLines(); });
    fitToLines();
  }

  QString question() const { return questionText(*this); }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Shift+Enter would insert a Unicode line separator, which reaches the model as that
    // character instead of a line break.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
      insertPlainText(QStringLiteral("\n"));
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }

  // Text pastes as text; a picture (or an image file) on its own goes to the analysis.
  bool canInsertFromMimeData(const QMimeData* source) const override {
    return pastesAsPicture(*source) || QPlainTextEdit::canInsertFromMimeData(source);
  }
  void insertFromMimeData(const QMimeData* source) override {
    if (pastesAsPicture(*source)) {
      pasteImage(window());
      return;
    }
    QPlainTextEdit::insertFromMimeData(source);
  }

  // Files dropped here are opened as anywhere else on the window, not typed in as their names.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (takesDrop(*event)) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
      return;
    }
    QPlainTextEdit::dragEnterEvent(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (takesDrop(*event)) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
      return;
    }
    QPlainTextEdit::dragMoveEvent(event);
  }
  void dropEvent(QDropEvent* event) override {
    if (takesDrop(*event)) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
      openDropped(window(), *event->mimeData());
      return;
    }
    QPlainTextEdit::dropEvent(event);
  }

  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fitToLines(); // a new width wraps the lines anew
  }

  void changeEvent(QEvent* event) override {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      fitToLines();
    }
  }

private:
  static bool takesDrop(const QDropEvent& event) {
    const QMimeData* data = event.mimeData();
    return data != nullptr && (data->hasUrls() || (data->hasImage() && !data->hasText()));
  }

  qreal lineOfTextHeight() const {
    QTextLayout sample(QStringLiteral("Ag"), font());
    sample.beginLayout();
    QTextLine line = sample.createLine();
    line.setLeadingIncluded(true);
    sample.endLayout();
    return line.height();
  }

  // As tall as the shown lines (wrapped lines count), from one up to kMostLinesShown. Only those
  // first lines are measured, so a huge paste costs no more than a short one.
  void fitToLines() {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    qreal linesHeight = 0;
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && lines < kMostLinesShown;
         block = block.next()) {
      layout->blockBoundingRect(block); // lays the block out if it has not been yet
      const QTextLayout* blockLayout = block.layout();
      for (int i = 0; i < blockLayout->lineCount() && lines < kMostLinesShown; ++i, ++lines) {
        linesHeight += blockLayout->lineAt(i).height();
      }
    }
    if (document()->isEmpty()) {
      // An empty line is measured with the main font alone, text with the fallback fonts its
      // characters may need; the empty box takes a line of text's height, so that it does not
      // grow at the first key.
      linesHeight = lineOfTextHeight();
    }
    // The document's margin above the first line and below the last, and one pixel more: the
    // editor shows its scroll bar as soon as the lines fill the viewport to the last pixel.
    const qreal content = linesHeight + 2 * document()->documentMargin() + 1;
    // Frame, padding and margins: whatever lies around the viewport.
    const int around = height() - viewport()->height();
    setFixedHeight(qCeil(content) + around);
  }
};

} // namespace

QWidget* buildQuestionInput(QPushButton* sendButton) {
  auto* entry = new QuestionEntry;
  setQuestionBox(entry);
  sendButton->setObjectName(QStringLiteral("sendBtn"));
  QObject::connect(sendButton, &QPushButton::clicked, entry, [entry] {
    const QString question = entry->question();
    if (question.isEmpty()) {
      return;
    }
    processAIQuery(question.toStdString());
    entry->clear();
  });

  auto* aiInputSection = new QWidget;
  // Enter starts a new line, so sending takes Ctrl; wherever the focus is in the window.
  auto* sendKey = new QAction(aiInputSection);
  sendKey->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  QObject::connect(sendKey, &QAction::triggered, sendButton, &QPushButton::click);
  aiInputSection->addAction(sendKey);

  // Offered only while questions remember the conversation: otherwise each one starts afresh.
  auto* newConversation = new QPushButton(toQString(history_texts::kNewConversationButton));
  newConversation->setObjectName(QStringLiteral("newConversationBtn"));
  newConversation->setVisible(rememberConversation());
  const auto startAfresh = [] {
    newConversationAsked();
    conversation_thread::clear();
    focusQuestionInput();
  };
  QObject::connect(newConversation, &QPushButton::clicked, entry, startAfresh);
  auto* newKey = new QAction(aiInputSection);
  newKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  QObject::connect(newKey, &QAction::triggered, aiInputSection, startAfresh);
  aiInputSection->addAction(newKey);

  auto* layout = new QHBoxLayout(aiInputSection);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(entry, 1);
  // The two buttons share a row as tall as the taller of them (Send has an icon), so they line
  // up, text on one baseline, whatever the theme's padding; the row sits at the box's last line.
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* button : {newConversation, sendButton}) {
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    buttonRow->addWidget(button);
  }
  layout->addWidget(buttons, 0, Qt::AlignBottom);
  return ui::padded(aiInputSection, ui::kCompactPadding);
}

} // namespace app
