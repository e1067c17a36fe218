#include "formatting/safe_markdown_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

#include "formatting/answer_copy.h"

namespace formatting {
namespace {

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

SafeMarkdownView::SafeMarkdownView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setDocument(new SafeTextDocument(this));
  // A caret that the keyboard moves lets keyboard users reach a code block's context menu.
  setTextInteractionFlags(textInteractionFlags() | Qt::TextSelectableByKeyboard);
  connect(this, &QTextBrowser::anchorClicked, this, &SafeMarkdownView::openLink);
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
  swapIn(buildSafeDocument(QString::fromStdString(answer.Markdown), documentLookOf(*document()),
                           nullptr)
             .release());
  finishShowing();
}

void SafeMarkdownView::showDocument(std::unique_ptr<QTextDocument> document) {
  newBuild();
  adopt(std::move(document), {});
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
    // Delivered on the UI thread; the document is dropped there if the view is gone or a
    // newer text was asked for meanwhile.
    QMetaObject::invokeMethod(
        qApp,
        [self, build, built, blocks = std::move(blocks)]() mutable {
          if (!self.isNull() && build == self->latestBuild_) {
            self->adopt(std::move(*built), std::move(blocks));
          }
        },
        Qt::QueuedConnection);
  });
}

void SafeMarkdownView::swapIn(QTextDocument* document) {
  QTextDocument* old = QTextBrowser::document();
  document->setParent(this);
  setDocument(document);
  if (old != nullptr && old != document && old->parent() == this) {
    old->deleteLater();
  }
}

void SafeMarkdownView::finishShowing() {
  if (onDocumentShown) {
    onDocumentShown();
  }
}

void SafeMarkdownView::adopt(std::unique_ptr<QTextDocument> document,
                             std::vector<RenderedCodeBlock> blocks) {
  codeBlocks_ = std::move(blocks);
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
