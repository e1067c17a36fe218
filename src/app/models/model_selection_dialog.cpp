// Settings ▸ "Select Model": the model list, and the dialog that picks from it.

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "app/models/model_vision.h"
#include "app/models/pull_dialog.h"
#include "app/models/pull_texts.h"
#include "app/models/server_choice.h"
#include "app/models/server_texts.h"
#include "config/settings.h"
#include "formatting/markdown_escape.h"
#include "llm/model_server.h"
#include "ui/layout_helpers.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

struct ModelListing {
  bool installed = false;
  std::expected<std::vector<std::string>, std::string> models;
};

// One listing at a time: a second click while the server is still answering does nothing.
bool listingInProgress = false;

ModelListing fetchListing(const llm::ClientOptions& options) {
  ModelListing listing;
  // A server that lists its models is there, whether or not an `ollama` command is.
  const auto server = llm::NewModelServer("", options);
  listing.models = server->GetAvailableModels();
  listing.installed = listing.models.has_value() || !localOllamaMissing();
  if (listing.models) {
    learnVision(*server, *listing.models);
  }
  return listing;
}

QString noModelsFoundMarkdown() {
  std::string markdown = std::string(model_texts::kNoModelsAvailableHeading) +
                         std::string(model_texts::kSuggestedModelsHeading);
  for (const auto& name : llm::SuggestModelDownload()) {
    markdown += fillTemplate(model_texts::kSuggestedModelLine, {formatting::escapeMarkdown(name)});
  }
  return toQString(markdown + std::string(model_texts::kHowToDownload));
}

void saveCurrentModel() {
  // A failed save is dropped on purpose; the running program keeps the choice.
  if (const auto& settings = state().appSettings) {
    settings->UpdateModel(state().read(&SharedFields::currentModel));
  }
}

void addModelItem(QComboBox* selector, const std::string& name) {
  selector->addItem(QString::fromStdString(name));
  // The name stays the item's text (it is what gets chosen); what it can do goes beside it.
  const QString ability =
      toQString(modelSeesImages(name) ? server_texts::kSeesImages : server_texts::kTextOnly);
  selector->setItemData(selector->count() - 1, ability, Qt::ToolTipRole);
  selector->setItemData(selector->count() - 1, ability, Qt::AccessibleDescriptionRole);
}

// Opens "Pull Model"; a model it pulls joins the list, ready to be chosen. Only Ollama pulls:
// for another server the button stays, switched off, saying why.
QPushButton* pullButton(QComboBox* selector) {
  auto* button = new QPushButton(toQString(pull_texts::kPullModelButton));
  button->setObjectName(QStringLiteral("pullModelButton"));
  button->setAutoDefault(false);
  if (modelServerOptions().kind != llm::ServerKind::Ollama) {
    button->setEnabled(false);
    button->setToolTip(toQString(pull_texts::kOnlyOllamaPulls));
    button->setAccessibleDescription(toQString(pull_texts::kOnlyOllamaPulls));
    return button;
  }
  const QPointer<QComboBox> guard(selector);
  QObject::connect(button, &QPushButton::clicked, button, [button, guard] {
    showPullDialog(button->window(), {}, /*start=*/false, [guard](const std::string& model) {
      if (guard && guard->findText(QString::fromStdString(model),
                                   Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        addModelItem(guard, model);
      }
    });
  });
  return button;
}

void showSelectionDialog(QWidget* window, const std::vector<std::string>& models) {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(toQString(model_texts::kSelectModelLabel)));

  auto* selector = new QComboBox;
  selector->setObjectName(QStringLiteral("modelSelector"));
  selector->setPlaceholderText(toQString(model_texts::kSelectorPlaceholder));
  for (const auto& name : models) {
    addModelItem(selector, name);
  }
  // Shown as chosen already, before the handler is connected, so it does not run for it.
  selector->setCurrentIndex(
      selector->findText(QString::fromStdString(state().read(&SharedFields::currentModel)),
                         Qt::MatchExactly | Qt::MatchCaseSensitive));
  layout->addWidget(selector);
  auto* ability = new QLabel;
  ability->setObjectName(QStringLiteral("modelAbilityNote"));
  ability->setTextFormat(Qt::PlainText);
  const auto showAbility = [selector, ability](int index) {
    ability->setText(index < 0 ? QString()
                               : selector->itemText(index) + QStringLiteral(": ") +
                                     selector->itemData(index, Qt::ToolTipRole).toString());
  };
  showAbility(selector->currentIndex());
  QObject::connect(selector, &QComboBox::highlighted, ability, showAbility);
  QObject::connect(selector, &QComboBox::currentIndexChanged, ability, showAbility);
  layout->addWidget(ability);
  auto* pullRow = new QHBoxLayout;
  pullRow->addWidget(pullButton(selector));
  pullRow->addStretch(1);
  layout->addLayout(pullRow);

  layout->addWidget(ui::separator(QFrame::Sunken));
  layout->addWidget(createMarkdownView(toQString(model_texts::kVisionVsOcrHelp)));

  QDialog* dialog = showCustomDialog(window, toQString(model_texts::kSelectModelTitle),
                                     QStringLiteral("Close"), content);
  dialog->setObjectName(QStringLiteral("modelSelectionDialog"));
  // `activated` fires for every pick, the entry already shown included.
  QObject::connect(selector, &QComboBox::activated, dialog, [dialog, selector](int index) {
    chooseModel(dialog, selector->itemText(index).toStdString());
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [] { saveCurrentModel(); });
}

void showListing(QWidget* window, const ModelListing& listing) {
  if (!listing.installed) {
    showInformationDialog(window, toQString(model_texts::kOllamaRequiredTitle),
                          toQString(model_texts::kOllamaRequiredMessage));
  } else if (!listing.models) {
    showCustomDialog(window, toQString(model_texts::kNoModelsFoundTitle), QStringLiteral("Close"),
                     createMarkdownView(noModelsFoundMarkdown()));
  } else if (listing.models->empty()) {
    QMessageBox* box = showInformationDialog(window, toQString(model_texts::kNoModelsTitle),
                                             toQString(model_texts::kNoModelsMessage));
    // With no model at all, pulling one is the way on.
    if (modelServerOptions().kind == llm::ServerKind::Ollama) {
      QPushButton* pull =
          box->addButton(toQString(pull_texts::kPullModelButton), QMessageBox::ActionRole);
      const QPointer<QWidget> parent(window);
      QObject::connect(pull, &QPushButton::clicked, QCoreApplication::instance(),
                       [parent] { showPullDialog(parent, {}, /*start=*/false); });
    }
  } else {
    showSelectionDialog(window, *listing.models);
  }
}

} // namespace

void selectModel(QWidget* window) {
  if (listingInProgress) {
    return;
  }
  listingInProgress = true;
  // The `which` check and the listing can take up to the request time-out, so they run off the
  // UI thread and the window keeps answering meanwhile. Without a window the listing shows
  // unparented; with one, it is dropped when the window went away while the server answered.
  const QPointer<QObject> context =
      window != nullptr ? static_cast<QObject*>(window) : QCoreApplication::instance();
  QThreadPool::globalInstance()->start([context, options = modelServerOptions()] {
    auto listing = std::make_shared<ModelListing>(fetchListing(options));
    ui::runOnUiThread(QCoreApplication::instance(), [] { listingInProgress = false; });
    ui::runOnUiThread(context, [context, listing] {
      showListing(qobject_cast<QWidget*>(context.data()), *listing);
    });
  });
}

} // namespace app
