/*
 * Carries the request of this start from main() to the user interface and performs it, together
 * with those that later starts send. holdStartRequest parks the request, the lock and the note;
 * beginRemoteActions takes them out, gives the lock to the listening server and queues the
 * request. Both routes end in performRequest. Without an earlier holdStartRequest,
 * beginRemoteActions does nothing.
 */
#include "app/shell/remote_actions.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <utility>

#include "app/capture/analyze_last.h"
#include "app/capture/area_selection.h"
#include "app/capture/full_screen.h"
#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/common/tray_icon.h"
#include "app/questions/ai_query.h"
#include "app/questions/file_commands.h"

namespace app {
namespace {

// An empty lock means that no server is started; the request is still performed.
struct HeldStart {
  cli::Request request;
  std::optional<instance::PrimaryLock> lock;
  std::string note;
};

// Written once by main() before the application exists, taken once on the UI thread.
std::optional<HeldStart>& heldStart() {
  static std::optional<HeldStart> held;
  return held;
}

} // namespace

void holdStartRequest(cli::Request request, std::optional<instance::PrimaryLock> lock,
                      std::string note) {
  heldStart().emplace(HeldStart{std::move(request), std::move(lock), std::move(note)});
}

void beginRemoteActions() {
  // The exchange empties the holder, so a second call returns at the check below and the lock is
  // handed over only once.
  std::optional<HeldStart> held = std::exchange(heldStart(), std::nullopt);
  if (!held) {
    return;
  }
  if (!held->note.empty()) {
    logLine(held->note);
  }
  if (held->lock) {
    auto server = instance::Server::Listen(std::move(*held->lock), performRequest, logLine);
    if (server) {
      // The server has to outlive this function, so the application state owns it. If listening
      // fails, the error is logged and the program runs on.
      state().instanceServer = std::move(*server);
    } else {
      logLine("Running without the single-copy channel: " + server.error());
    }
  }
  if (held->request.action != cli::Request::Action::None) {
    // The zero timer lets the current start-up code return to the event loop before the request
    // runs.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [request = std::move(held->request)] { performRequest(request); });
  }
}

void performRequest(const cli::Request& request) {
  using Action = cli::Request::Action;
  QMainWindow* window = state().mainWindow;
  switch (request.action) {
  case Action::None:
    raiseMainWindow();
    return;
  case Action::FullScreen:
    // Here the window is raised only by the callback given to the capture; raising it first, as
    // the other actions do, would put it over the screen to be captured.
    takeScreenshotBehindOurWindows([] { raiseMainWindow(); });
    return;
  case Action::SelectArea:
    raiseMainWindow();
    takeInteractiveScreenshot(window);
    return;
  case Action::AnalyzeLast:
    raiseMainWindow();
    analyzeLastScreenshot(window);
    return;
  case Action::Ask:
    raiseMainWindow();
    processAIQuery(request.argument);
    return;
  case Action::Open:
    raiseMainWindow();
    openChosenPath(window, QString::fromStdString(request.argument));
    return;
  }
}

} // namespace app
