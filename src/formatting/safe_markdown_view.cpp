#include "formatting/safe_markdown_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

#include "formatting/answer_copy.h"
#include "formatting/code_blocks.h"

namespace formatting {
namespace {

// The code of the fenced blocks of `markdown` as written: the shown document has tabs expanded.
std::vector<QString> fencedCodeOf(const QString& markdown) {
  std::vector<QString> code;
  for (const CodeBlock& block : ParseAIResponse(markdown.toStdString()).CodeBlocks) {
    code.push_back(QString::fromStdString(block.Code));
  }
  return code;
}

Q_LOGGING_CATEGORY(lcLinks, "tarnwhistle.links")

// Documents are built on threads of their own: Qt's raster painting hands work to the global
// pool and waits for it on the UI thread, so a long build there would freeze the window.
QThreadPool& buildPool() {
  // Never destroyed, as nothing may outlive it; the application's end waits for running builds,
  // whose results are handed to the application object.
  static QThreadPool* const pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    qAddPostRoutine([] {
      buildPool().clear();
      buildPool().waitForDone();
    });
    return created;
  }();
  return *pool;
}

} // namespace

SafeMarkdownView::SafeMarkdownView(QWidget* parent)
    : QTextBrowser(parent), copyButtons_(new CodeCopyButtons(this)) {
  copyButtons_->onCopied = [this] {
    if (onCodeBlockCopied) {
      onCodeBlockCopied();
    }
  };
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setDocument(new SafeTextDocument(this));
  // A caret that the keyboard moves lets keyboard users reach a code block's context menu.
  setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
  connect(this, &QTextBrowser::anchorClicked, this, &SafeMarkdownView::openLink);
  takeMutedColour();
}

void SafeMarkdownView::takeMutedColour() {
  DocumentLook look = documentLookOf(*document());
  look.mutedText = mutedTextColour(palette());
  applyDocumentLook(*document(), look);
  colourMutedText(*document(), look.mutedText);
}

void SafeMarkdownView::changeEvent(QEvent* event) {
  QTextBrowser::changeEvent(event);
  if (event->type() == QEvent::PaletteChange &&
      documentLookOf(*document()).mutedText != mutedTextColour(palette())) {
    takeMutedColour();
  }
}

void SafeMarkdownView::paintEvent(QPaintEvent* event) {
  QTextBrowser::paintEvent(event);
  paintQuoteBars();
}

// Quotes get a bar at their left, as readers know them from mail and web pages; the document
// layout itself draws none.
void SafeMarkdownView::paintQuoteBars() {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const QPoint offset(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QRect shown = viewport()->rect().translated(offset);
  QPainter painter(viewport());
  const QColor bar = documentLookOf(*document()).mutedText.isValid()
                         ? documentLookOf(*document()).mutedText
                         : palette().color(QPalette::Mid);
  const qreal width = 3;
  for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid();
       block = block.next()) {
    const QRectF rect = layout->blockBoundingRect(block);
    if (rect.top() > shown.bottom()) {
      break;
    }
    if (!isQuote(block)) {
      continue;
    }
    const int level = block.blockFormat().intProperty(QTextFormat::BlockQuoteLevel);
    for (int each = 1; each <= level; ++each) {
      const qreal x = rect.left() + block.blockFormat().leftMargin() * each / level -
                      document()->indentWidth() / 2;
      painter.fillRect(QRectF(x, rect.top(), width, rect.height()).translated(-offset), bar);
    }
  }
}

QVariant SafeMarkdownView::loadResource(int /*type*/, const QUrl& /*name*/) {
  return {};
}

void SafeMarkdownView::openLink(const QUrl& link) {
  const QString scheme = link.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    QDesktopServices::openUrl(link);
    return;
  }
  qCInfo(lcLinks) << "link not followed:" << link.toDisplayString();
  if (onLinkIgnored) {
    onLinkIgnored(link);
  }
}

void SafeMarkdownView::showMarkdownNow(const QString& markdown) {
  newBuild(); // a background build still running must not replace this
  codeBlocks_.clear();
  fencedCode_ = fencedCodeOf(markdown);
  swapIn(buildSafeDocument(markdown, documentLookOf(*document()), nullptr).release());
  finishShowing();
}

void SafeMarkdownView::showMarkdown(const QString& markdown) {
  startBuild(markdown, {});
}

void SafeMarkdownView::showAnswer(const RenderedAnswer& answer) {
  startBuild(QString::fromStdString(answer.Markdown), answer.CodeBlocks);
}

void SafeMarkdownView::showAnswerNow(const RenderedAnswer& answer) {
  newBuild();
  codeBlocks_ = answer.CodeBlocks;
  fencedCode_.clear(); // its blocks are all formatted ones
  swapIn(buildSafeDocument(QString::fromStdString(answer.Markdown), documentLookOf(*document()),
                           nullptr)
             .release());
  finishShowing();
}

void SafeMarkdownView::showDocument(std::unique_ptr<QTextDocument> document) {
  newBuild();
  adopt(std::move(document), {}, {});
}

std::uint64_t SafeMarkdownView::newBuild() {
  *latestAsked_ = ++latestBuild_;
  return latestBuild_;
}

void SafeMarkdownView::startBuild(const QString& markdown, std::vector<RenderedCodeBlock> blocks) {
  const std::uint64_t build = newBuild();
  QThread* uiThread = thread();
  QPointer<SafeMarkdownView> self(this);
  buildPool().start([self, build, latest = latestAsked_, uiThread, markdown,
                     look = documentLookOf(*document()), blocks = std::move(blocks)]() mutable {
    if (*latest != build) {
      return; // a newer text was asked for before this build began
    }
    auto built = std::make_shared<std::unique_ptr<QTextDocument>>(
        buildSafeDocument(markdown, look, uiThread));
    std::vector<QString> fenced = blocks.empty() ? fencedCodeOf(markdown) : std::vector<QString>();
    // Delivered on the UI thread; the document is dropped there if the view is gone or a
    // newer text was asked for meanwhile.
    QMetaObject::invokeMethod(
        qApp,
        [self, build, built, blocks = std::move(blocks), fenced = std::move(fenced)]() mutable {
          if (!self.isNull() && build == self->latestBuild_) {
            self->adopt(std::move(*built), std::move(blocks), std::move(fenced));
          }
        },
        Qt::QueuedConnection);
  });
}

void SafeMarkdownView::swapIn(QTextDocument* document) {
  QTextDocument* old = QTextBrowser::document();
  copyButtons_->clear(); // they belong to the blocks of the old document
  // A document is laid out when the view takes it and again when the view gives it its width,
  // shaping every line twice (and decoding every colour emoji twice: Qt keeps no glyph cache for
  // colour bitmap fonts). With no page size the first of the two does nothing.
  document->setPageSize(QSizeF(0, 0));
  document->setParent(this);
  setDocument(document);
  if (old != nullptr && old != document && old->parent() == this) {
    old->deleteLater();
  }
}

void SafeMarkdownView::finishShowing() {
  copyButtons_->rebuild(findCodeRegions(*document(), codeBlocks_), codeBlocks_, fencedCode_);
  if (onDocumentShown) {
    onDocumentShown();
  }
}

void SafeMarkdownView::adopt(std::unique_ptr<QTextDocument> document,
                             std::vector<RenderedCodeBlock> blocks, std::vector<QString> fenced) {
  codeBlocks_ = std::move(blocks);
  fencedCode_ = std::move(fenced);
  if (document->characterCount() <= kShownChunk) {
    swapIn(document.release());
    finishShowing();
    return;
  }
  // The view lays out a new document in steps that grow to hundreds of kilobytes, each one a
  // stall; moving the text over a chunk per event-loop turn bounds every step instead.
  auto* shown = new SafeTextDocument(this);
  applyDocumentLook(*shown, documentLookOf(*document));
  swapIn(shown);
  appendChunk(latestBuild_, std::shared_ptr<QTextDocument>(document.release()), 0);
}

void SafeMarkdownView::appendChunk(std::uint64_t build, std::shared_ptr<QTextDocument> source,
                                   int from) {
  if (build != latestBuild_) {
    return; // a newer text replaced this one
  }
  const int end = source->characterCount() - 1; // the last block's separator is not copied
  const int to = chunkEnd(*source, from, kShownChunk);
  QTextCursor read(source.get());
  read.setPosition(from);
  read.setPosition(to, QTextCursor::KeepAnchor);
  QTextCursor write(document());
  write.movePosition(QTextCursor::End);
  write.insertFragment(QTextDocumentFragment(read));
  if (to >= end) {
    finishShowing();
    return;
  }
  QTimer::singleShot(0, this, [this, build, source = std::move(source), to]() mutable {
    appendChunk(build, std::move(source), to);
  });
}

QString SafeMarkdownView::codeBlockAt(int position) const {
  const auto regions = findCodeRegions(*document(), codeBlocks_);
  const std::optional<std::size_t> index = formatting::codeBlockAt(regions, *document(), position);
  return index ? QString::fromStdString(codeBlocks_[*index].Code) : QString();
}

QString SafeMarkdownView::selectionCopyText() const {
  return copyTextOf(textCursor(), findCodeRegions(*document(), codeBlocks_), codeBlocks_);
}

QMimeData* SafeMarkdownView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(selectionCopyText());
  return data;
}

void SafeMarkdownView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  // From the keyboard (menu key, Shift+F10) the menu is about the text cursor's place.
  const int position = event->reason() == QContextMenuEvent::Keyboard
                           ? textCursor().position()
                           : cursorForPosition(event->pos()).position();
  const QString code = codeBlockAt(position);
  if (!code.isNull()) {
    menu->addSeparator();
    QAction* copy = menu->addAction(QStringLiteral("Copy Code Block"));
    connect(copy, &QAction::triggered, this, [this, code] {
      QApplication::clipboard()->setText(code);
      if (onCodeBlockCopied) {
        onCodeBlockCopied();
      }
    });
  }
  menu->exec(event->globalPos());
}

} // namespace formatting
