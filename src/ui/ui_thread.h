#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace app {

// Hands `change` to the UI thread and returns at once. Calls handed over run there one by one in
// the order they were handed over, so a progress text posted before an answer is always replaced
// by that answer. Safe from any thread, the UI thread included (the call then runs on the next
// turn of the event loop).
template <typename Function> void runOnUiThread(Function&& change) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Function>(change),
                            Qt::QueuedConnection);
}

} // namespace app
