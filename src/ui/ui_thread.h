#pragma once

// The one way a background task hands a change to the UI thread.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <utility>

namespace ui {

// Hands `change` to the UI thread and returns at once; Qt drops the call when `context` is
// deleted before it runs. Every receiver lives on the UI thread, whose single event queue runs
// the calls one by one in the order they were handed over, so a progress text posted before an
// answer is always replaced by that answer. Safe from any thread for a context that outlives the
// caller (the application object, say); the UI thread itself may pass any live object.
template <typename Function> void runOnUiThread(QObject* context, Function&& change) {
  QMetaObject::invokeMethod(context, std::forward<Function>(change), Qt::QueuedConnection);
}

// For a background task whose window or dialog may be closed while it works: `context` is a
// guard taken on the UI thread, and the call is dropped when its object is gone by the time the
// call would run. Ordered with every other hand-over.
template <typename Object, typename Function>
void runOnUiThread(const QPointer<Object>& context, Function&& change) {
  runOnUiThread(QCoreApplication::instance(),
                [context, change = std::forward<Function>(change)]() mutable {
                  if (context) {
                    change();
                  }
                });
}

} // namespace ui
