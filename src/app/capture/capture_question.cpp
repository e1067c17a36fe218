/*
 * Moves the user's question from the question box into a capture's services, and back again if the
 * capture comes to nothing. The text leaves the box when it is taken, so the services hold it
 * until giveBackCaptureQuestion returns it.
 */
#include "app/capture/capture_question.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

#include "app/common/app_state.h"
#include "app/common/question_box.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

QPlainTextEdit* questionBox() {
  QMainWindow* window = state().mainWindow;
  return window != nullptr ? window->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry"))
                           : nullptr;
}

} // namespace

capture_tasks::Services servicesForCapture() {
  capture_tasks::Services services = capture_tasks::servicesForTask();
  QPlainTextEdit* entry = questionBox();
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

void giveBackCaptureQuestion(const capture_tasks::Services& services) {
  if (services.question.empty()) {
    return;
  }
  // The text is copied into the posted step, which may run after the caller's services are gone.
  ui::runOnUiThread(QCoreApplication::instance(),
                    [question = QString::fromStdString(services.question)] {
                      QPlainTextEdit* entry = questionBox();
                      // Looked up and tested on the UI thread at the moment of return; even a
                      // single typed space counts as new text.
                      if (entry != nullptr && entry->document()->isEmpty()) {
                        entry->setPlainText(question);
                      }
                    });
}

} // namespace app
