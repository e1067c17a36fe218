/*
 * Adds the streaming switch and the server dialog to the settings menu, and carries the dialog's
 * input through checking, testing and saving. Both buttons turn the fields into client options
 * with optionsFromFields, pass afterPlainKeyCheck and only then act, so neither sends a key before
 * that question is settled. Testing works on a copy in a pool thread and stores nothing. Saving
 * stores preferences and key first, then resolves the server, rebuilds the client and refreshes
 * the label, in that order, because each step reads what the one before it set.
 */
#include "app/models/server_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <expected>
#include <functional>
#include <set>

#include "app/common/dialogs.h"
#include "app/common/log.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/common/toggle_checks.h"
#include "app/models/api_key.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "app/models/server_choice.h"
#include "app/models/server_texts.h"
#include "llm/server_address.h"
#include "llm/server_resolution.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

void setStreaming(QWidget* window, bool on) {
  // Takes effect before the preference is stored. The last callback sets it again from the
  // preferences in force, so the running setting and the stored one agree.
  setStreamAnswers(on);
  storePreferences(
      window, [on](config::Preferences& changed) { changed.StreamAnswers = on; },
      [] { setStreamAnswers(currentPreferences().StreamAnswers); });
}

// Plain pointers to widgets the dialog owns. The struct is copied into the handlers, so a member
// must be filled before the handler using it is made; a later assignment does not reach the copy.
struct ServerFields {
  QComboBox* kind = nullptr;
  QLineEdit* address = nullptr;
  QLineEdit* key = nullptr;
  QLabel* keeping = nullptr;
  QLabel* result = nullptr;
  QPushButton* test = nullptr;
};

llm::ServerKind chosenKind(const ServerFields& fields) {
  // Relies on the order in which showModelServerDialog adds the two entries: Ollama at 0,
  // OpenAI-compatible at 1.
  return fields.kind->currentIndex() == 1 ? llm::ServerKind::OpenAICompatible
                                          : llm::ServerKind::Ollama;
}

// What the fields name, checked: the client options, or the error text.
std::expected<llm::ClientOptions, std::string> optionsFromFields(const ServerFields& fields) {
  const llm::ServerKind kind = chosenKind(fields);
  std::string address = fields.address->text().trimmed().toStdString();
  const std::string shown = address;
  // An empty field stands for this kind's default URL. The replacement serves the check and the
  // test only; saveChoice stores the field's own text.
  if (address.empty() && kind == llm::ServerKind::OpenAICompatible) {
    address = std::string(llm::kDefaultOpenAIBaseUrl);
  }
  auto parsed = llm::ParseServerAddress(address, model_texts::kServerAddressSource);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  // Begins with the options in force, so whatever the dialog does not offer keeps its value.
  llm::ClientOptions options = modelServerOptions();
  options.kind = kind;
  options.baseUrl = parsed->BaseUrl();
  // A key from the environment beats the field. For Ollama the key is emptied, even if text is
  // left in the disabled field.
  options.apiKey =
      kind == llm::ServerKind::OpenAICompatible
          ? (apiKeyFromEnvironment() ? apiKeyInForce() : fields.key->text().toStdString())
          : std::string();
  return options;
}

// Base URLs the user agreed, this run, to send the key to unencrypted.
std::set<std::string>& plainKeyConfirmed() {
  static std::set<std::string> urls;
  return urls;
}

// A key that would cross the network in the clear asks once per address; `go` runs when it may.
void afterPlainKeyCheck(QDialog* dialog, const llm::ClientOptions& options,
                        std::function<void()> go) {
  const auto address = llm::ParseServerAddress(options.baseUrl, "base URL");
  // An http address at gpu-box asks; an https one or one on this machine does not.
  const bool plain = address && address->scheme == "http" && !address->IsLoopback();
  if (options.apiKey.empty() || !plain || plainKeyConfirmed().contains(options.baseUrl)) {
    go();
    return;
  }
  askToConfirm(dialog, toQString(server_texts::kPlainKeyTitle),
               toQString(fillTemplate(server_texts::kPlainKeyQuestion, {options.baseUrl})),
               toQString(server_texts::kPlainKeyConfirm),
               [url = options.baseUrl, go = std::move(go)] {
                 // Noted before going on, so a test followed by a save to the same address asks
                 // once. Without the confirmation neither the note nor go happens.
                 plainKeyConfirmed().insert(url);
                 go();
               });
}

void showKeeping(QLabel* label) {
  const KeyKeeping keeping = apiKeyKeeping();
  // Before the key store has answered there is nothing true to say, so the label stays hidden.
  label->setVisible(keeping != KeyKeeping::Unknown);
  label->setText(toQString(keeping == KeyKeeping::ThisRunOnly ? server_texts::kKeyThisRunOnly
                                                              : server_texts::kKeyInSecretService));
}

// What answered at the fields' address, said in the result label; the asking runs off the UI
// thread.
void testConnection(QDialog* dialog, const ServerFields& fields) {
  auto options = optionsFromFields(fields);
  if (!options) {
    fields.result->setText(toQString(fillTemplate(server_texts::kNotAnswered, {options.error()})));
    return;
  }
  // The options are copied at the click, so editing the fields while a test runs does not change
  // what is being tested.
  afterPlainKeyCheck(dialog, *options, [dialog, fields, options = *options] {
    fields.result->setText(toQString(server_texts::kTesting));
    // Keeps a second test from starting, so two results cannot race for the one label.
    fields.test->setEnabled(false);
    // The dialog may be closed and deleted while the worker waits for an answer. The worker only
    // passes these pointers along and leaves the widgets to the UI thread.
    QPointer<QLabel> result = fields.result;
    QPointer<QPushButton> button = fields.test;
    QThreadPool::globalInstance()->start([options, result, button] {
      // The model name is empty because the calls below concern the server as a whole.
      const auto server = llm::NewModelServer("", options);
      std::string said;
      const llm::ServerCheck check = server->CheckServer({});
      if (!check.running) {
        said = fillTemplate(server_texts::kNotAnswered,
                            {check.message.empty() ? "no answer" : check.message});
      } else if (auto models = server->GetAvailableModels(llm::kServerCheckTimeout); !models) {
        said = fillTemplate(server_texts::kNotAnswered, {models.error()});
      } else {
        said = fillTemplate(options.kind == llm::ServerKind::OpenAICompatible
                                ? server_texts::kOpenAIAnswered
                                : server_texts::kOllamaAnswered,
                            {std::to_string(models->size())});
      }
      ui::runOnUiThread(result, [result, button, said] {
        result->setText(toQString(said));
        if (button) {
          button->setEnabled(true);
        }
      });
    });
  });
}

// Saves the checked choice, keeps the key, and points new requests at the server now in force.
void saveChoice(QDialog* dialog, const ServerFields& fields) {
  auto options = optionsFromFields(fields);
  if (!options) {
    // The dialog stays open with its fields as they were, ready to be corrected.
    showErrorDialog(dialog, toQString(options.error()));
    return;
  }
  afterPlainKeyCheck(dialog, *options, [dialog, fields, options = *options] {
    // The text as typed, not options.baseUrl. An empty field is thus saved as empty and goes on
    // meaning the default of its kind, instead of fixing today's default URL in the preferences.
    const std::string address = fields.address->text().trimmed().toStdString();
    const std::string kind(llm::ServerKindName(options.kind));
    storePreferences(
        dialog->parentWidget(),
        [address, kind](config::Preferences& changed) {
          changed.ModelServerAddress = address;
          changed.ModelServerKind = kind;
        },
        [] {
          // Resolves again from the preferences then in force, so client and label follow what was
          // really kept.
          useServerChoice();
          createModelClient();
          updateModelLabel();
        });
    // The key is in force at once; the Secret Service keeps it a moment later.
    if (options.kind == llm::ServerKind::OpenAICompatible && !apiKeyFromEnvironment()) {
      // Precedes useServerChoice, which copies the key in force into the client options; the other
      // way round, the new client would carry the old key. A key typed before switching to Ollama
      // is not stored.
      storeApiKey(fields.key->text().toStdString(), [](KeyKeeping keeping) {
        if (keeping == KeyKeeping::ThisRunOnly) {
          logLine(std::string(server_texts::kKeyThisRunOnly));
        }
      });
    }
    useServerChoice();
    createModelClient();
    updateModelLabel();
    logLine(fillTemplate(model_texts::kServerSavedLog, {address}));
    logLine(
        fillTemplate(server_texts::kKindSavedLog, {options.kind == llm::ServerKind::OpenAICompatible
                                                       ? std::string(server_texts::kOpenAIKind)
                                                       : std::string(server_texts::kOllamaKind)}));
    // Last, since it closes a dialog that deletes itself and the steps above still use its
    // widgets.
    dialog->accept();
  });
}

QLabel* addNote(QDialog* dialog, QVBoxLayout* layout, const char* name, const std::string& text) {
  auto* note = new QLabel(dialog);
  note->setObjectName(QString::fromLatin1(name));
  // Notes show environment values and server messages, which must not be taken for markup.
  note->setTextFormat(Qt::PlainText);
  note->setWordWrap(true);
  note->setText(toQString(text));
  layout->addWidget(note);
  return note;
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
  ServerFields fields;

  const config::Preferences& saved = currentPreferences();
  // Any saved name that does not mean the OpenAI-compatible kind selects Ollama.
  const bool openAISaved =
      llm::ServerKindFromName(saved.ModelServerKind) == llm::ServerKind::OpenAICompatible;
  auto* kindLabel = new QLabel(toQString(server_texts::kServerKindLabel), dialog);
  fields.kind = new QComboBox(dialog);
  fields.kind->setObjectName(QStringLiteral("serverKindChoice"));
  fields.kind->addItem(toQString(server_texts::kOllamaKind));
  fields.kind->addItem(toQString(server_texts::kOpenAIKind));
  fields.kind->setCurrentIndex(openAISaved ? 1 : 0);
  fields.kind->setAccessibleName(toQString(server_texts::kServerKindLabel));
  kindLabel->setBuddy(fields.kind);
  layout->addWidget(kindLabel);
  layout->addWidget(fields.kind);

  auto* label = new QLabel(toQString(model_texts::kModelServerLabel), dialog);
  fields.address = new QLineEdit(toQString(saved.ModelServerAddress), dialog);
  fields.address->setObjectName(QStringLiteral("modelServerEntry"));
  fields.address->setAccessibleName(toQString(model_texts::kModelServerLabel));
  label->setBuddy(fields.address);
  layout->addWidget(label);
  layout->addWidget(fields.address);

  auto* keyLabel = new QLabel(toQString(server_texts::kApiKeyLabel), dialog);
  // A key from the environment is not copied into the field, where saving could mistake it for a
  // typed one.
  fields.key =
      new QLineEdit(toQString(apiKeyFromEnvironment() ? std::string() : apiKeyInForce()), dialog);
  fields.key->setObjectName(QStringLiteral("apiKeyEntry"));
  fields.key->setAccessibleName(toQString(server_texts::kApiKeyLabel));
  fields.key->setEchoMode(QLineEdit::Password);
  fields.key->setPlaceholderText(toQString(server_texts::kApiKeyPlaceholder));
  keyLabel->setBuddy(fields.key);
  layout->addWidget(keyLabel);
  layout->addWidget(fields.key);

  // The environment wins over what is saved here: say so, with the value in force.
  const llm::ServerEnvironment environment = llm::ServerEnvironmentNow();
  // At most one of these two notes appears, and the OpenAI variable is looked at first. A variable
  // that is set but empty counts as unset.
  if (environment.openAIBaseUrl && !environment.openAIBaseUrl->empty()) {
    addNote(dialog, layout, "openAIEnvironmentNote",
            fillTemplate(server_texts::kOpenAIEnvironmentWins, {*environment.openAIBaseUrl}));
  } else if (environment.ollamaHost && !environment.ollamaHost->empty()) {
    addNote(dialog, layout, "environmentWinsNote",
            fillTemplate(model_texts::kEnvironmentWins, {*environment.ollamaHost}));
  }
  if (apiKeyFromEnvironment()) {
    addNote(dialog, layout, "keyEnvironmentNote", std::string(server_texts::kKeyEnvironmentWins));
    fields.key->setEnabled(false);
  }
  fields.keeping = addNote(dialog, layout, "keyKeepingNote", {});
  showKeeping(fields.keeping);
  // Where the key is kept becomes known once the Secret Service has been asked.
  QPointer<QLabel> keeping = fields.keeping;
  QPointer<QLineEdit> keyField = fields.key;
  loadApiKey([keeping, keyField] {
    if (keeping) {
      showKeeping(keeping);
    }
    // Fills the field only while it is empty and enabled, so a key the user has begun to type is
    // not overwritten.
    if (keyField && keyField->text().isEmpty() && keyField->isEnabled()) {
      keyField->setText(toQString(apiKeyInForce()));
    }
  });

  // Copies fields while test and result are still null, so it must keep to kind, address and key.
  // It repeats the environment check because it would otherwise enable the key field switched off
  // above.
  const auto followKind = [fields] {
    const bool openAI = chosenKind(fields) == llm::ServerKind::OpenAICompatible;
    fields.address->setPlaceholderText(toQString(openAI ? server_texts::kOpenAIPlaceholder
                                                        : model_texts::kModelServerPlaceholder));
    fields.key->setEnabled(openAI && !apiKeyFromEnvironment());
  };
  // Called once by hand: the index was set before the connection existed, so no signal has told
  // the fields about it.
  followKind();
  QObject::connect(fields.kind, &QComboBox::currentIndexChanged, dialog, followKind);

  fields.test = new QPushButton(toQString(server_texts::kTestConnection), dialog);
  // Leaves Enter in a field to the Save button.
  fields.test->setAutoDefault(false);
  fields.result = addNote(dialog, layout, "connectionResult", {});
  // Puts the button above the result note just added. Without environment notes the layout holds 8
  // items by now, so the button goes in at 7 and the note moves to 8.
  layout->insertWidget(layout->count() - 1, fields.test);
  QObject::connect(fields.test, &QPushButton::clicked, dialog,
                   [dialog, fields] { testConnection(dialog, fields); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Connected to saveChoice and not to accept(), so that a wrong address does not close the
  // dialog.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                   [dialog, fields] { saveChoice(dialog, fields); });
  dialog->open();
  return dialog;
}

} // namespace app
