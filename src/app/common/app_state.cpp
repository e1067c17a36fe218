/*
 * Owns the single AppState record, which exists from static initialisation on, and lends it out by
 * reference through state().
 */
#include "app/common/app_state.h"

#include <QAction>
#include <QCoreApplication>
#include <QThread>

#include "app/common/log.h"
#include "instance/single_instance.h"
#include "ui/ui_thread.h"

namespace app {
namespace {
std::unique_ptr<AppState> current = std::make_unique<AppState>();
}

AppState& state() {
  return *current;
}

void answerChanged() {
  const auto follow = [] {
    // Looked up when this runs, not when it is queued: a menu item deleted meanwhile reads as
    // null, and the newest answer decides.
    if (QAction* item = state().saveAnswerItem) {
      item->setEnabled(!state().read(&SharedFields::lastAIResponse).empty());
    }
  };
  QCoreApplication* application = QCoreApplication::instance();
  if (QThread::currentThread() == application->thread()) {
    follow();
  } else {
    ui::runOnUiThread(application, follow);
  }
}

void releaseRunningCopyChannel() {
  // A repeated call finds no server and logs nothing.
  if (state().instanceServer) {
    state().instanceServer.reset();
    logLine("Stopped taking requests from later starts: the updated program takes over");
  }
}

void ResetState() {
  // The old record is destroyed here, so references taken from state() earlier must not be used
  // afterwards.
  current = std::make_unique<AppState>();
}

} // namespace app
