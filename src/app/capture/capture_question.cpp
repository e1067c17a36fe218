#include "app/capture/capture_question.h"

#include <QMainWindow>
#include <QPlainTextEdit>

#include "app/shell/app_state.h"
#include "app/shell/question_input.h"

namespace app {

capture_tasks::Services servicesForCapture() {
  capture_tasks::Services services = capture_tasks::servicesForTask();
  QMainWindow* window = state().mainWindow;
  auto* entry =
      window != nullptr ? window->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry")) : nullptr;
  if (entry == nullptr) {
    return services;
  }
  const QString question = questionText(*entry);
  if (question.trimmed().isEmpty()) {
    return services;
  }
  services.question = question.toStdString();
  entry->clear();
  return services;
}

} // namespace app
