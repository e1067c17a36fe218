#include "support/ui_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTest>
#include <QThread>

namespace testing_support {

void DrainQueuedCalls() {
  // A marker queued behind everything already posted runs last; wait until it has.
  bool reached = false;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
  while (!reached) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

} // namespace testing_support
