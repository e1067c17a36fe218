#pragma once

#include <QTextBrowser>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "formatting/code_copy_buttons.h"
#include "formatting/safe_document.h"
#include "formatting/smart_layout.h"

namespace formatting {

// A read-only Markdown view for outside text: raw HTML shows as text, no image or other resource
// is ever loaded, and a link never replaces what is shown (http and https links open in the
// desktop's browser, every other link is reported through linkIgnored and does nothing).
// Every code block shown has a "Copy" button at its top right (see CodeCopyButtons), unless
// they are switched off.
// Documents are built on a worker thread and swapped in whole; a build that finishes after a
// newer one was asked for is dropped, so texts always appear in the order they were given.
class SafeMarkdownView : public QTextBrowser {
public:
  explicit SafeMarkdownView(QWidget* parent = nullptr);

  // Renders now, on the calling (UI) thread: for short texts such as a status line.
  void showMarkdownNow(const QString& markdown);

  // Renders on a worker thread and shows the result when it is ready (documentShown follows).
  void showMarkdown(const QString& markdown);

  // A formatted answer: shown like showMarkdown, with its code blocks known to the copy
  // functions below.
  void showAnswer(const RenderedAnswer& answer);
  // The same, rendered now on the calling thread: for short answers.
  void showAnswerNow(const RenderedAnswer& answer);

  // Shows a document built elsewhere (by buildSafeDocument, owned by this view's thread), in
  // order with the calls above: a build still running for an earlier text is dropped.
  void showDocument(std::unique_ptr<QTextDocument> document);

  // The code, exactly as the model wrote it, of the formatted code block at a document position,
  // or a null string when there is none.
  QString codeBlockAt(int position) const;

  // Whether code blocks carry their "Copy" button; switching applies to what is shown at once.
  void setCodeCopyButtonsShown(bool shown) { copyButtons_->setShown(shown); }
  bool codeCopyButtonsShown() const { return copyButtons_->shown(); }

  // What copying the current selection puts on the clipboard: the selected text, with the
  // line-number gutter dropped from lines of formatted code blocks.
  QString selectionCopyText() const;

  // Called on the UI thread: a document was swapped in; a link was not followed; "Copy Code
  // Block" put a block's code on the clipboard (for a short confirmation).
  std::function<void()> onDocumentShown;
  std::function<void(const QUrl& link)> onLinkIgnored;
  std::function<void()> onCodeBlockCopied;

protected:
  QVariant loadResource(int type, const QUrl& name) override;
  QMimeData* createMimeDataFromSelection() const override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void openLink(const QUrl& link);
  // The muted colour of this view's palette, for the document shown and those built next.
  void takeMutedColour();
  void paintQuoteBars();
  // Makes every build asked for before this one outdated; the new build's number.
  std::uint64_t newBuild();
  void startBuild(const QString& markdown, std::vector<RenderedCodeBlock> blocks);
  void adopt(std::unique_ptr<QTextDocument> document, std::vector<RenderedCodeBlock> blocks,
             std::vector<QString> fenced);
  void swapIn(QTextDocument* document);
  void appendChunk(std::uint64_t build, std::shared_ptr<QTextDocument> source, int from);
  void finishShowing();

  std::uint64_t latestBuild_ = 0;
  // latestBuild_ as builds on other threads read it, so that one asked for in vain never starts.
  std::shared_ptr<std::atomic<std::uint64_t>> latestAsked_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::vector<RenderedCodeBlock> codeBlocks_;
  std::vector<QString> fencedCode_; // of the Markdown shown, when it was not a formatted answer
  CodeCopyButtons* copyButtons_;
};

} // namespace formatting
