#include "app/models/model_selection.h"

#include <QLabel>
#include <QMainWindow>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/preferences_in_force.h"
#include "app/common/text_templates.h"
#include "app/common/toggle_checks.h"
#include "app/models/model_texts.h"
#include "app/models/model_vision.h"
#include "app/models/server_choice.h"
#include "formatting/markdown_escape.h"
#include "llm/model_server.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

// Auto-detection takes the first of these that the server has, best first.
constexpr std::array<std::string_view, 9> kPreferredModels = {
    "llava:latest", "llama3.2-vision:latest",
    "llava:7b",     "llava:13b",
    "codellama:7b", "llama3.2:3b",
    "llama3.2:1b",  "mistral:7b",
    "phi3:mini"};

std::mutex optionsMutex;
llm::ClientOptions& serverOptions() {
  static llm::ClientOptions options;
  return options;
}

// Keeps the state's name and the shared client's name equal.
void setCurrentModel(const std::string& model) {
  state().write(&SharedFields::currentModel, model);
  if (state().modelServer) {
    state().modelServer->SetModel(model);
  }
}

} // namespace

void setModelServerOptions(const llm::ClientOptions& options) {
  std::lock_guard lock(optionsMutex);
  serverOptions() = options;
}

llm::ClientOptions modelServerOptions() {
  std::lock_guard lock(optionsMutex);
  return serverOptions();
}

void createModelClient() {
  state().modelServer =
      llm::NewModelServer(state().read(&SharedFields::currentModel), modelServerOptions());
}

std::shared_ptr<llm::ModelServer> currentModelServer() {
  if (!state().modelServer) {
    createModelClient();
  }
  return state().modelServer;
}

namespace {

// Its own pool, so that waiting for it (tests) never waits for unrelated background work.
QThreadPool& startupListPool() {
  static QThreadPool* const pool = new QThreadPool; // never destroyed: quitting must not wait
  return *pool;
}

std::optional<std::string> pickDetectedModel(const std::vector<std::string>& models) {
  if (models.empty()) {
    return std::nullopt;
  }
  for (std::string_view preferred : kPreferredModels) {
    if (std::ranges::find(models, preferred) != models.end()) {
      return std::string(preferred);
    }
  }
  return models.front();
}

} // namespace

void autoDetectModel() {
  // The server is asked even without an `ollama` command: it may run in a container.
  if (serverAddressProblem()) {
    return;
  }
  // A server that accepts connections but never answers must not hold the start back: past the
  // short limit the start goes on as if the list were empty.
  const std::string configured = state().read(&SharedFields::currentModel);
  const llm::ClientOptions options = modelServerOptions();
  startupListPool().start([configured, options, window = state().mainWindow] {
    const auto server = llm::NewModelServer("", options);
    const auto models = server->GetAvailableModels(llm::kStartupModelListTimeout);
    if (!models) {
      return;
    }
    const auto choice = pickDetectedModel(*models);
    if (!choice) {
      return;
    }
    // Whether the model sees images is asked, not guessed, where the server says.
    learnVision(*server, {*choice, configured});
    // Applied only to the window that asked, and only while the user has not chosen since.
    ui::runOnUiThread(window, [configured, chosen = *choice] {
      if (state().read(&SharedFields::currentModel) != configured) {
        return;
      }
      // Only for this run: the settings follow when the user closes the selection dialog.
      setCurrentModel(chosen);
      applyModeForCurrentModel();
      updateModelLabel();
    });
  });
}

bool waitForStartupModelList(std::chrono::milliseconds timeout) {
  return startupListPool().waitForDone(static_cast<int>(timeout.count()));
}

void applyModeForCurrentModel() {
  // Both ways: the model found at start-up may see where the saved one could not.
  state().write(&SharedFields::useOCRMode,
                !modelSeesImages(state().read(&SharedFields::currentModel)));
}

void chooseModel(QWidget* parent, const std::string& model) {
  setCurrentModel(model);
  // The settings file cannot tell a pick of a default name from no pick at all.
  storePreferences(parent, [model](config::Preferences& changed) { changed.ChosenModel = model; });
  const bool vision = modelSeesImages(model);
  state().write(&SharedFields::useOCRMode, !vision);
  updateModelLabel();
  if (vision) {
    showInformationDialog(parent, toQString(model_texts::kVisionSelectedTitle),
                          toQString(fillTemplate(model_texts::kVisionSelectedMessage, {model})));
    updateResultsDisplay(toQString(
        fillTemplate(model_texts::kVisionModelChanged, {formatting::escapeMarkdown(model)})));
  } else {
    showInformationDialog(parent, toQString(model_texts::kTextSelectedTitle),
                          toQString(fillTemplate(model_texts::kTextSelectedMessage, {model})));
    updateResultsDisplay(toQString(
        fillTemplate(model_texts::kTextModelChanged, {formatting::escapeMarkdown(model)})));
  }
}

void browseForModel(QWidget* window) {
  showCustomDialog(window, toQString(model_texts::kModelManagementTitle), QStringLiteral("Close"),
                   createMarkdownView(toQString(model_texts::kBrowseForModel)));
}

void updateModelLabel() {
  refreshToggleChecks(); // the mode shown in the label is the OCR item's mark
  QLabel* label = state().modelLabel;
  if (!label) {
    return; // not built yet (the setup screen is showing)
  }
  const std::string model = state().read(&SharedFields::currentModel);
  // A model name is plain text, never markup.
  label->setTextFormat(Qt::PlainText);
  const std::string mode = getModeText().toStdString();
  const auto server = serverShownInLabel();
  label->setText(
      toQString(server ? fillTemplate(model_texts::kModelLabelWithServer, {model, *server, mode})
                       : fillTemplate(model_texts::kModelLabel, {model, mode})));
  label->update();
}

QString getModeText() {
  return state().read(&SharedFields::useOCRMode) ? QStringLiteral("OCR") : QStringLiteral("Vision");
}

} // namespace app
