/*
 * Builds the language dialog at once with an empty list and a disabled OK button, then fills it
 * when a pool thread has gathered the installed and chosen languages. The result returns to the UI
 * thread, where the widgets are touched. Accepting the dialog turns the check marks back into a
 * "+"-joined string, which becomes the choice immediately and is saved on a pool thread.
 */
#include "app/capture/ocr_language_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/capture_texts.h"
#include "app/capture/ocr_language_choice.h"
#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "ocr/languages.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = capture_texts;

// Gathered whole on the pool thread, then handed to the UI thread; `installed` carries the error
// text when the listing failed.
struct Listing {
  std::expected<std::vector<std::string>, std::string> installed;
  std::vector<std::string> chosen;
};

// Joins in row order: with "deu" and "eng" checked in that order the result is "deu+eng", and with
// nothing checked it is empty.
std::string checkedLanguages(const QListWidget* list) {
  std::string joined;
  for (int row = 0; row < list->count(); ++row) {
    const QListWidgetItem* item = list->item(row);
    if (item->checkState() == Qt::Checked) {
      joined += (joined.empty() ? "" : "+") + item->text().toStdString();
    }
  }
  return joined;
}

void fillList(QListWidget* list, QLabel* status, QPushButton* ok, const Listing& listing) {
  if (!listing.installed) {
    status->setText(
        toQString(fillTemplate(texts::kOcrLanguagesUnavailable, {listing.installed.error()})));
    // OK stays disabled here, so a failed listing cannot replace the current choice with an empty
    // one.
    return;
  }
  status->hide();
  for (const std::string& language : *listing.installed) {
    auto* item = new QListWidgetItem(QString::fromStdString(language), list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // A chosen language that is not installed has no row, so accepting the dialog leaves it out of
    // the new choice.
    const bool chosen = std::ranges::find(listing.chosen, language) != listing.chosen.end();
    item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
  }
  // Nothing checked would leave tesseract without a language.
  const auto update = [list, ok] { ok->setEnabled(!checkedLanguages(list).empty()); };
  // Connected after the rows are filled, so that setting their initial check marks does not
  // trigger an update for each one.
  QObject::connect(list, &QListWidget::itemChanged, ok, update);
  // Sets the button's first state, since no signal has reached it yet.
  update();
}

} // namespace

void showOcrLanguageDialog(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("ocrLanguageDialog"));
  dialog->setWindowTitle(toQString(texts::kOcrLanguageTitle));
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(toQString(texts::kOcrLanguageLabel));
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* list = new QListWidget;
  list->setObjectName(QStringLiteral("ocrLanguageList"));
  list->setAccessibleName(toQString(texts::kOcrLanguageListName));
  label->setBuddy(list);
  layout->addWidget(list);
  auto* status = new QLabel(toQString(texts::kOcrLanguagesLoading));
  status->setWordWrap(true);
  status->setAccessibleName(toQString(texts::kOcrLanguagesLoading));
  layout->addWidget(status);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // Until the list is filled, accepting would store an empty choice.
  ok->setEnabled(false);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

  QObject::connect(dialog, &QDialog::accepted, dialog, [list] {
    // In effect at once; the file is written off the UI thread.
    chooseOcrLanguages(checkedLanguages(list));
    QThreadPool::globalInstance()->start([] {
      if (const auto error = saveChosenOcrLanguages()) {
        logLine(fillTemplate(texts::kOcrLanguagesSaveFailed, {*error}));
      }
    });
  });
  // deleteLater waits for the event loop, so the list is still alive when the accepted handler
  // reads it.
  QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
  dialog->open();

  // tesseract and the preferences file are read off the UI thread; a dialog closed meanwhile
  // drops the answer.
  const QPointer<QDialog> guard(dialog);
  // The pool thread only carries the widget pointers along; they belong to the dialog and must not
  // be used once it is gone.
  QThreadPool::globalInstance()->start([guard, list, status, ok] {
    auto listing = std::make_shared<Listing>(
        Listing{ocr::ListInstalledLanguages(), ocr::SplitLanguages(chosenOcrLanguages())});
    ui::runOnUiThread(guard, [list, status, ok, listing] { fillList(list, status, ok, *listing); });
  });
}

} // namespace app
