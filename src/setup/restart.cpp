#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "setup/gui_installer.h"

namespace setup {

RestartControl ProcessRestart() {
  return {
      .executablePath = [] { return platform::RunningExecutablePath(); },
      .startProgram =
          [](const std::string& path) {
            // A failed start is not reported: this process ends either way, as it was asked to.
            platform::StartDetachedProcess(path, {}, /*nullStandardStreams=*/true);
          },
      .exitProcess =
          [](int status) {
            // Background checks may still be sleeping; ending at once keeps them from running
            // into a half torn-down application. Settings were saved before this point.
            std::fflush(nullptr);
            std::_Exit(status);
          },
  };
}

bool ModernSetupUI::restartApplication() {
  const auto path = options_.restart.executablePath();
  if (!path) {
    appendNow("❌ Could not get executable path: " + path.error() + "\n");
    return false;
  }
  appendNow("🔄 Restarting application...\n");
  // The notice stays readable for a moment; the window keeps painting meanwhile.
  QTimer::singleShot(options_.delays.restartNotice, QCoreApplication::instance(),
                     [restart = options_.restart, program = *path] {
                       restart.startProgram(program);
                       restart.exitProcess(0);
                     });
  return true;
}

} // namespace setup
