/*
 * Owns the one application state and matches the Save Answer item to whether an answer exists, on
 * the application's thread.
 */
#include "app/shell/app_state.h"

#include <QAction>
#include <QCoreApplication>
#include <QThread>

#include "app/display/theme.h"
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

// The old state is destroyed here, so references obtained earlier from state() become invalid.
void ResetState() {
  current = std::make_unique<AppState>();
}

} // namespace app
