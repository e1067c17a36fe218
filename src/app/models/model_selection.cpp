#include "app/models/model_selection.h"

#include <QLabel>
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "app/shell/app_state.h"
#include "app/common/dialogs.h"
#include "app/models/model_texts.h"
#include "app/shell/output_panel.h"
#include "llm/ollama_client.h"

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
  if (state().ollamaClient) {
    state().ollamaClient->SetModel(model);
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
  state().ollamaClient =
      llm::NewOllamaClient(state().read(&SharedFields::currentModel), modelServerOptions());
}

void autoDetectModel() {
  if (!llm::IsOllamaInstalled()) {
    return;
  }
  const auto models = llm::NewOllamaClient("", modelServerOptions())->GetAvailableModels();
  if (!models || models->empty()) {
    return;
  }
  std::string choice = models->front();
  for (std::string_view preferred : kPreferredModels) {
    if (std::ranges::find(*models, preferred) != models->end()) {
      choice = preferred;
      break;
    }
  }
  // Only for this run: the settings follow when the user closes the selection dialog.
  setCurrentModel(choice);
}

void applyModeForCurrentModel() {
  if (!llm::IsVisionModel(state().read(&SharedFields::currentModel))) {
    state().write(&SharedFields::useOCRMode, true);
  }
}

void chooseModel(QWidget* parent, const std::string& model) {
  setCurrentModel(model);
  const bool vision = llm::IsVisionModel(model);
  state().write(&SharedFields::useOCRMode, !vision);
  updateModelLabel();
  const QString name = QString::fromStdString(model);
  if (vision) {
    showInformationDialog(parent, model_texts::kVisionSelectedTitle,
                          model_texts::fillTemplate(model_texts::kVisionSelectedMessage, {name}));
    updateResultsDisplay(model_texts::fillTemplate(model_texts::kVisionModelChanged, {name}));
  } else {
    showInformationDialog(parent, model_texts::kTextSelectedTitle,
                          model_texts::fillTemplate(model_texts::kTextSelectedMessage, {name}));
    updateResultsDisplay(model_texts::fillTemplate(model_texts::kTextModelChanged, {name}));
  }
}

void browseForModel(QWidget* window) {
  showCustomDialog(window, model_texts::kModelManagementTitle, QStringLiteral("Close"),
                   createMarkdownView(model_texts::kBrowseForModel));
}

void updateModelLabel() {
  QLabel* label = state().modelLabel;
  if (!label) {
    return; // not built yet (the setup screen is showing)
  }
  const QString model = QString::fromStdString(state().read(&SharedFields::currentModel));
  // A model name is plain text, never markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(model_texts::fillTemplate(model_texts::kModelLabel, {model, getModeText()}));
  label->update();
}

QString getModeText() {
  return state().read(&SharedFields::useOCRMode) ? QStringLiteral("OCR") : QStringLiteral("Vision");
}

} // namespace app
