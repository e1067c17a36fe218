#include "app/common/dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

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
  if (dismissText.isEmpty()) {
    openOwned(dialog);
    return dialog;
  }
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* dismiss = buttons->addButton(dismissText, QDialogButtonBox::RejectRole);
  dismiss->setObjectName(QStringLiteral("dismissButton"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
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
