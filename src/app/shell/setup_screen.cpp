#include "app/shell/setup_screen.h"

#include <algorithm>
#include <chrono>

#include "app/capture/ocr_language_choice.h"
#include "app/models/model_selection.h"
#include "app/models/server_choice.h"
#include "app/shell/app_state.h"
#include "config/settings.h"
#include "llm/ollama_client.h"
#include "setup/gui_installer.h"
#include "setup/installer.h"

namespace app {

namespace {

// How long the set-up waits for a model server to list its models: one on this machine answers
// at once, and a refused connection fails at once.
constexpr std::chrono::milliseconds kServerAnswerLimit{1000};

// The required programs that are missing. Ollama is there when its server answers, wherever it
// runs (a container, another machine); its command is needed only for a server on this machine
// that does not answer. Blocks up to kServerAnswerLimit when the command is missing.
std::vector<std::string> missingTools() {
  std::vector<std::string> missing = setup::GetMissingDependencyNames();
  const auto ollama = std::ranges::find(missing, std::string("Ollama"));
  if (ollama != missing.end() &&
      (!serverIsLoopback() || llm::NewOllamaClient("", modelServerOptions())
                                  ->GetAvailableModels(kServerAnswerLimit)
                                  .has_value())) {
    missing.erase(ollama);
  }
  return missing;
}

} // namespace

bool requiredToolsMissing() {
  return !missingTools().empty();
}

void showSetupScreen(QApplication* application, QMainWindow* window,
                     std::function<void()> onComplete) {
  setup::SetupScreenOptions options;
  // Called on the UI thread just before a restart, so the new process takes the direct start.
  options.markSetupCompleted = [] {
    if (const auto settings = state().appSettings) {
      settings->UpdateSetupCompleted(true);
    }
  };
  options.languageInstallCommand = [] { return missingOcrLanguagesInstallCommand(); };
  options.missingTools = [] { return missingTools(); };
  setup::ShowModernSetupScreen(application, window, std::move(onComplete), std::move(options));
}

} // namespace app
