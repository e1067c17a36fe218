#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "formatting/answer_copy.h"
#include "formatting/smart_layout.h"

class QPushButton;
class QTextEdit;

namespace formatting {

// A "Copy" button at the top right of every code block a text view shows. Each copies the
// block's code exactly (no fences, no line numbers), says "Copied" for a moment, and moves with
// its block when the view scrolls, resizes or lays its text out anew. The buttons are real
// widgets, so keyboards and screen readers reach and press them like any other.
class CodeCopyButtons : public QObject {
public:
  explicit CodeCopyButtons(QTextEdit* view);

  // One button per code block of the view's current document. The code copied is that of the
  // formatted blocks (`regions` of `blocks`), else that of `fenced` (the fenced blocks of the
  // Markdown shown, in order) when the document shows as many blocks, else the shown lines.
  void rebuild(const std::vector<CodeRegion>& regions, const std::vector<RenderedCodeBlock>& blocks,
               const std::vector<QString>& fenced);
  // No buttons: the document is being replaced.
  void clear();
  // Whether the buttons are there at all. Turned off, the view shows none; turned on again, the
  // current document's blocks get theirs back.
  void setShown(bool shown);
  bool shown() const { return shown_; }

  // Called on the UI thread after a button put its block's code on the clipboard.
  std::function<void()> onCopied;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Button {
    QPointer<QPushButton> widget;
    int firstBlock = 0; // block number of the code's first line
    QString code;
  };
  void removeButtons();
  void place();
  void copy(const Button& button);

  struct Blocks {
    std::vector<CodeRegion> regions;
    std::vector<RenderedCodeBlock> blocks;
    std::vector<QString> fenced;
  };
  void build(const Blocks& source);

  QTextEdit* view_;
  QObject* viewport_;
  std::vector<Button> buttons_;
  bool shown_ = true;
  // What the last rebuild was given, kept while buttons are off so they can come back.
  std::optional<Blocks> source_;
  QMetaObject::Connection layoutChanged_;
};

} // namespace formatting
