#include "app/common/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <memory>

#include "formatting/safe_markdown_view.h"
#include "ui/window_fit.h"

namespace app {
namespace {

// Deletes `dialog` once nothing of its own runs any more. A dialog can finish while a message
// box it opened is still in its nested event loop (Qt's file dialog asks about a missing or
// existing file from inside accept()); deleting the dialog then, as WA_DeleteOnClose would, pulls
// it out from under that loop and the code still running in it.
void deleteWhenIdle(QDialog* dialog) {
  for (QDialog* own : dialog->findChildren<QDialog*>()) {
    if (own->isVisible()) {
      QObject::connect(own, &QObject::destroyed, dialog, [dialog] { deleteWhenIdle(dialog); });
      return;
    }
  }
  dialog->deleteLater();
}

// Opens `dialog` window-modal and deletes it after it has finished. Like the main window, it fits
// its screen: a dialog taller than a scaled screen would hide its buttons below the edge. The
// size is fitted once the caller has set it (callers resize after opening).
void openOwned(QDialog* dialog) {
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { deleteWhenIdle(dialog); });
  dialog->open();
  QTimer::singleShot(0, dialog, [dialog] { ui::resizeToFit(dialog, dialog->size()); });
}

QMessageBox* showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                         const QString& message) {
  auto* box = new QMessageBox(icon, title, message, QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  openOwned(box);
  return box;
}

template <typename Dialog>
void deliverChosenFile(Dialog* dialog, std::function<void(const QString&)> onChosen) {
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [onChosen = std::move(onChosen)](const QString& path) {
                     if (!path.isEmpty()) {
                       onChosen(path);
                     }
                   });
  openOwned(dialog);
}

} // namespace

QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& question,
                          const QString& confirmText, std::function<void()> onConfirmed) {
  auto* box =
      new QMessageBox(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  QPushButton* confirm = box->addButton(confirmText, QMessageBox::DestructiveRole);
  box->setDefaultButton(box->addButton(QMessageBox::Cancel));
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, confirm, onConfirmed = std::move(onConfirmed)] {
                     if (box->clickedButton() == confirm) {
                       onConfirmed();
                     }
                   });
  openOwned(box);
  return box;
}

QMessageBox* showInformationDialog(QWidget* parent, const QString& title, const QString& message) {
  return showMessage(parent, QMessageBox::Information, title, message);
}

QMessageBox* showErrorDialog(QWidget* parent, const QString& message) {
  return showMessage(parent, QMessageBox::Critical, QStringLiteral("Error"), message);
}

QDialog* showCustomDialog(QWidget* parent, const QString& title, const QString& dismissText,
                          QWidget* content) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(content, 1);
  if (!dismissText.isEmpty()) {
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* dismiss = buttons->addButton(dismissText, QDialogButtonBox::RejectRole);
    dismiss->setObjectName(QStringLiteral("dismissButton"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
  }
  openOwned(dialog);
  return dialog;
}

QWidget* createMarkdownView(const QString& markdown, QWidget* parent) {
  // Dialogs show release notes and other outside text: the same safe view as the panel.
  auto* view = new formatting::SafeMarkdownView(parent);
  // Long texts (release notes) are built in the background, so the dialog opens at once.
  constexpr qsizetype kShownAtOnce = 2'000;
  if (markdown.size() <= kShownAtOnce) {
    view->showMarkdownNow(markdown);
  } else {
    view->showMarkdown(markdown);
  }
  view->setLineWrapMode(QTextEdit::WidgetWidth);
  view->setMinimumSize(360, 200);
  return view;
}

namespace {

// The height `document` takes laid out `width` wide, measured on a copy: the view's own document
// is laid out by the view.
int heightAtWidth(const QTextDocument* document, int width) {
  const std::unique_ptr<QTextDocument> copy(document->clone());
  copy->setTextWidth(width);
  return qCeil(copy->size().height());
}

// The least width at which `document` breaks no line of its text.
int longestLineWidth(const QTextDocument* document) {
  const std::unique_ptr<QTextDocument> copy(document->clone());
  copy->setTextWidth(-1); // nothing to wrap at
  return qCeil(copy->idealWidth());
}

// Shows a view's scroll bar only while its text, laid out without one, does not fit. Qt keeps a
// scroll bar it once showed for as long as the text, narrowed by it, overflows; a dialog the
// window manager first maps at an older, smaller size would keep it, and wrap its text beside it.
class ScrollBarOnlyWhenNeeded : public QObject {
public:
  explicit ScrollBarOnlyWhenNeeded(QTextEdit* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::Resize) {
      const QSize viewport = view_->maximumViewportSize();
      const bool fits = heightAtWidth(view_->document(), viewport.width()) <= viewport.height();
      view_->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    return QObject::eventFilter(watched, event);
  }

private:
  QTextEdit* view_;
};

} // namespace

void fitDialogToText(QDialog* dialog, QTextEdit* view, TextWidth width) {
  new ScrollBarOnlyWhenNeeded(view);
  dialog->layout()->activate();
  // Everything around the view keeps its size, so the viewport follows the dialog's size one for
  // one. The text is measured at the viewport's width without a scroll bar.
  QTextDocument* document = view->document();
  const QSize viewport = view->maximumViewportSize();
  const int wider = width == TextWidth::LongestLine
                        ? std::max(0, longestLineWidth(document) - viewport.width())
                        : 0;
  const int taller = heightAtWidth(document, viewport.width() + wider) - viewport.height();
  QSize wanted(dialog->width() + wider, dialog->height() + taller);
  // Shrunk to its screen's height, the view scrolls: its scroll bar must not take the width the
  // longest line needs.
  const QScreen* screen = dialog->screen();
  if (width == TextWidth::LongestLine && screen != nullptr &&
      ui::fittedSize(wanted, screen->availableGeometry()).height() < wanted.height()) {
    wanted.rwidth() += view->verticalScrollBar()->sizeHint().width();
  }
  dialog->resize(wanted);
}

QFileDialog* showOpenFileDialog(QWidget* parent, const QStringList& nameFilters,
                                std::function<void(const QString& path)> onChosen) {
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters(nameFilters);
  deliverChosenFile(dialog, std::move(onChosen));
  return dialog;
}

QFileDialog* showSaveFileDialog(QWidget* parent, const QString& proposedName,
                                std::function<void(const QString& path)> onChosen) {
  auto* dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->selectFile(proposedName);
  deliverChosenFile(dialog, std::move(onChosen));
  return dialog;
}

QFileDialog* showSaveFileDialog(QWidget* parent, const QString& proposedName,
                                const QStringList& nameFilters,
                                std::function<void(const QString& path)> onChosen) {
  QFileDialog* dialog = showSaveFileDialog(parent, QString(), std::move(onChosen));
  dialog->setNameFilters(nameFilters);
  dialog->selectFile(proposedName); // after the filters, which would clear it
  return dialog;
}

} // namespace app
