#include "app/shell/setup_screen.h"

#include "app/capture/ocr_language_choice.h"
#include "app/models/server_choice.h"
#include "app/shell/app_state.h"
#include "config/settings.h"
#include "setup/gui_installer.h"
#include "setup/installer.h"

namespace app {

bool requiredToolsMissing() {
  if (serverIsLoopback()) {
    return setup::HasMissingDependencies();
  }
  // The model server runs elsewhere: a local `ollama` command is not needed.
  auto dependencies = setup::CheckDependencies();
  std::erase_if(dependencies, [](const setup::DependencyStatus& dependency) {
    return dependency.Name == "Ollama";
  });
  return !setup::missingNames(dependencies).empty();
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
  setup::ShowModernSetupScreen(application, window, std::move(onComplete), std::move(options));
}

} // namespace app
