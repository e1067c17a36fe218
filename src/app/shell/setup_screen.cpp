#include "app/shell/setup_screen.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/capture/ocr_language_choice.h"
#include "app/common/app_state.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/server_choice.h"
#include "app/shell/shell_texts.h"
#include "config/settings.h"
#include "llm/model_server.h"
#include "setup/gui_installer.h"
#include "setup/installer.h"
#include "setup/screenshot_portal.h"
#include "ui/window_system.h"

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
      (serverKind() == llm::ServerKind::OpenAICompatible || !serverIsLoopback() ||
       llm::NewModelServer("", modelServerOptions())
           ->GetAvailableModels(kServerAnswerLimit)
           .has_value())) {
    missing.erase(ollama);
  }
  return missing;
}

// Whether the desktop's screenshot portal is on the session bus, as last asked. Until a check
// off the UI thread has asked, it counts as there: the UI thread never waits for the bus.
std::atomic<bool> portalSeen{true};

bool screenshotPortalOffered() {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
    return portalSeen;
  }
  const QDBusMessage reply = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                     QStringLiteral("/org/freedesktop/portal/desktop"),
                                     QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                     QStringLiteral("Introspect")),
      QDBus::Block, /*timeout=*/5000);
  portalSeen = reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).toString().contains(
                   QStringLiteral("org.freedesktop.portal.Screenshot"));
  return portalSeen;
}

// Missing tools and, on Wayland, the screenshot portal, named by the packages that bring it.
std::vector<std::string> missingPieces(bool onWayland) {
  std::vector<std::string> missing = missingTools();
  if (onWayland && !screenshotPortalOffered()) {
    missing.push_back(
        fillTemplate(shell_texts::kMissingScreenshotPortal, {setup::PortalBackendPackage()}));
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
  options.missingTools = [onWayland = ui::onWayland()] { return missingPieces(onWayland); };
  if (ui::x11InsideWayland()) {
    options.notice = std::string(shell_texts::kX11InsideWayland);
  }
  setup::ShowModernSetupScreen(application, window, std::move(onComplete), std::move(options));
}

} // namespace app
