#include "app/models/server_dialog.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/dialogs.h"
#include "app/common/log.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "app/models/server_choice.h"
#include "app/shell/toggle_checks.h"
#include "llm/server_address.h"

namespace app {
namespace {

void setStreaming(QWidget* window, bool on) {
  setStreamAnswers(on);
  storePreferences(
      window, [on](config::Preferences& changed) { changed.StreamAnswers = on; },
      [] { setStreamAnswers(currentPreferences().StreamAnswers); });
}

// Saves a checked address and points new requests at the server now in force.
bool saveAddress(QDialog* dialog, const QString& text) {
  const std::string address = text.trimmed().toStdString();
  if (auto parsed = llm::ParseServerAddress(address, model_texts::kServerAddressSource); !parsed) {
    showErrorDialog(dialog, toQString(parsed.error()));
    return false;
  }
  storePreferences(
      dialog->parentWidget(),
      [address](config::Preferences& changed) { changed.ModelServerAddress = address; },
      [] {
        useServerChoice();
        createModelClient();
        updateModelLabel();
      });
  useServerChoice();
  createModelClient();
  updateModelLabel();
  logLine(fillTemplate(model_texts::kServerSavedLog, {address}));
  return true;
}

} // namespace

void addModelServerItems(QMenu* settings, QWidget* window) {
  addToggleItem(
      settings, model_texts::kStreamAnswersItem.data(),
      [] { return currentPreferences().StreamAnswers; },
      [window] { setStreaming(window, !currentPreferences().StreamAnswers); });
  QObject::connect(settings->addAction(toQString(model_texts::kModelServerItem)),
                   &QAction::triggered, settings, [window] { showModelServerDialog(window); });
}

QDialog* showModelServerDialog(QWidget* window) {
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("modelServerDialog"));
  dialog->setWindowTitle(toQString(model_texts::kModelServerTitle));
  dialog->setAttribute(Qt::WA_DeleteOnClose);

  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(toQString(model_texts::kModelServerLabel), dialog);
  auto* entry = new QLineEdit(toQString(currentPreferences().ModelServerAddress), dialog);
  entry->setObjectName(QStringLiteral("modelServerEntry"));
  entry->setAccessibleName(toQString(model_texts::kModelServerLabel));
  entry->setPlaceholderText(toQString(model_texts::kModelServerPlaceholder));
  label->setBuddy(entry);
  layout->addWidget(label);
  layout->addWidget(entry);

  // The environment wins over the saved address: say so, with the value in force.
  if (const auto environment = llm::OllamaHostFromEnvironment();
      environment && !environment->empty()) {
    auto* note = new QLabel(dialog);
    note->setObjectName(QStringLiteral("environmentWinsNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setText(toQString(fillTemplate(model_texts::kEnvironmentWins, {*environment})));
    layout->addWidget(note);
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, entry] {
    if (saveAddress(dialog, entry->text())) {
      dialog->accept();
    }
  });
  dialog->open();
  return dialog;
}

} // namespace app
