/*
 * Lays a copy button over the top right corner of each run of code lines in a text view. rebuild
 * stores the source data and build creates the buttons from it, choosing the text each one copies;
 * place then positions them. Scrolling, resizing and changes of document size call place again,
 * because the buttons are widgets above the text and not part of the document. Hiding removes the
 * buttons but keeps the source, so showing them again needs no new data.
 */
#include "formatting/code_copy_buttons.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <map>

#include "ui/button_importance.h"

namespace formatting {
namespace {

constexpr int kInset = 4; // between a button and its block's edges

bool isCodeLine(const QTextBlock& block) {
  return block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

QString copyText() {
  return QStringLiteral("Copy");
}

} // namespace

CodeCopyButtons::CodeCopyButtons(QTextEdit* view)
    : QObject(view), view_(view), viewport_(view->viewport()) {
  // The buttons are aligned to the right edge of their blocks, so a resize of the viewport has to
  // reach place as well.
  viewport_->installEventFilter(this);
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
  connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

void CodeCopyButtons::removeButtons() {
  for (Button& button : buttons_) {
    // The pointer is null if the widget is already gone, and deleting null does nothing.
    delete button.widget.data();
  }
  buttons_.clear();
  // Each build connects to the layout again, so the old connection has to go or place would be
  // scheduled several times per change.
  disconnect(layoutChanged_);
}

void CodeCopyButtons::clear() {
  removeButtons();
  source_.reset();
}

void CodeCopyButtons::setShown(bool shown) {
  if (shown == shown_) {
    return;
  }
  shown_ = shown;
  removeButtons();
  if (shown_ && source_) {
    build(*source_);
  }
}

void CodeCopyButtons::rebuild(const std::vector<CodeRegion>& regions,
                              const std::vector<RenderedCodeBlock>& blocks,
                              const std::vector<QString>& fenced) {
  clear();
  // Stored even while the buttons are hidden, so that setShown(true) can build them later.
  source_ = Blocks{regions, blocks, fenced};
  if (shown_) {
    build(*source_);
  }
}

void CodeCopyButtons::build(const Blocks& source) {
  const auto& [regions, blocks, fenced] = source;
  std::map<int, QString> formatted; // first block → the code as the model wrote it
  for (const CodeRegion& region : regions) {
    formatted[region.firstBlock] = QString::fromStdString(blocks[region.index].Code);
  }
  const QTextDocument* document = view_->document();
  std::vector<QTextBlock> firstLines;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // A run starts where the previous block is not code. Before the first block, previous() is
    // invalid and carries no fence property, so a document that opens with code is covered too.
    if (isCodeLine(block) && !isCodeLine(block.previous())) {
      firstLines.push_back(block);
    }
  }
  // Fences inside lists or quotes are not among `fenced`; the counts then differ.
  const bool fencedMatch = fenced.size() == firstLines.size();
  for (std::size_t number = 0; number < firstLines.size(); ++number) {
    const QTextBlock block = firstLines[number];
    Button entry;
    entry.firstBlock = block.blockNumber();
    // The sources are tried from best to worst: the code as the model wrote it, then the fenced
    // text with the same position in the order, and last the lines as displayed.
    if (const auto known = formatted.find(entry.firstBlock); known != formatted.end()) {
      entry.code = known->second;
    } else if (fencedMatch) {
      entry.code = fenced[number];
    } else {
      QStringList lines;
      for (QTextBlock line = block; line.isValid() && isCodeLine(line); line = line.next()) {
        lines << line.text();
      }
      entry.code = lines.join(QLatin1Char('\n'));
    }
    auto* widget = new QPushButton(copyText(), view_->viewport());
    widget->setObjectName(QStringLiteral("codeCopyButton"));
    widget->setAutoDefault(false);
    widget->setCursor(Qt::PointingHandCursor);
    widget->setToolTip(QStringLiteral("Copy this code block"));
    ui::setButtonImportance(widget, ui::Importance::Medium);
    entry.widget = widget;
    buttons_.push_back(entry);
    widget->hide(); // until placed
    // Captures the index because a reference to the entry could go stale as later entries are
    // added. The bounds test covers a list that has shrunk since.
    connect(widget, &QPushButton::clicked, this, [this, at = buttons_.size() - 1] {
      if (at < buttons_.size()) {
        copy(buttons_[at]);
      }
    });
  }
  // Text can be laid out again after the buttons are built, which moves the blocks beneath them.
  layoutChanged_ = connect(document->documentLayout(),
                           &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
                             // After the view has moved its scroll bars to the new size.
                             QTimer::singleShot(0, this, [this] { place(); });
                           });
  place();
}

void CodeCopyButtons::copy(const Button& button) {
  QApplication::clipboard()->setText(button.code);
  QPointer<QPushButton> widget = button.widget;
  widget->setText(QStringLiteral("Copied"));
  // The button is also the timer's context, so if it is deleted within the two seconds the
  // callback does not run and the pointer is not used.
  QTimer::singleShot(2000, widget, [widget] { widget->setText(copyText()); });
  if (onCopied) {
    onCopied();
  }
}

// Places each button by its run's first line only. The whole button must fit in the viewport to be
// shown, so one cut off at an edge is hidden.
void CodeCopyButtons::place() {
  const QTextDocument* document = view_->document();
  QAbstractTextDocumentLayout* layout = document->documentLayout();
  const QPoint offset(view_->horizontalScrollBar()->value(), view_->verticalScrollBar()->value());
  for (Button& button : buttons_) {
    if (button.widget.isNull()) {
      continue;
    }
    const QTextBlock block = document->findBlockByNumber(button.firstBlock);
    // Layout coordinates count from the top of the document; subtracting the scroll offset gives
    // viewport coordinates. A block at 500 with the view scrolled by 450 has its top at 50, and
    // its button at 54.
    const QRect rect = layout->blockBoundingRect(block).toAlignedRect().translated(-offset);
    const QSize size = button.widget->sizeHint();
    const QRect place(rect.right() - kInset - size.width(), rect.top() + kInset, size.width(),
                      size.height());
    button.widget->setGeometry(place);
    // One scrolled out of sight is hidden, so that neither the keyboard nor a screen reader
    // finds a button that cannot be seen.
    button.widget->setVisible(view_->viewport()->rect().contains(place));
  }
}

bool CodeCopyButtons::eventFilter(QObject* watched, QEvent* event) {
  // Compared, never called: the view may be half destroyed when its children's events come.
  if (watched == viewport_ && event->type() == QEvent::Resize) {
    // The filter sees the event before the viewport does, so placing waits for the event loop,
    // when the resize has been handled.
    QTimer::singleShot(0, this, [this] { place(); });
  }
  // The event is only observed here; passing it to the base class lets the viewport still receive
  // it.
  return QObject::eventFilter(watched, event);
}

} // namespace formatting
