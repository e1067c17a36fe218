#include "ui/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <utility>

namespace ui {
namespace {

// Lives as the window's child, so it goes with the window.
class FirstFrameWatch : public QObject {
public:
  FirstFrameWatch(QWidget* window, std::function<void()> task, std::chrono::milliseconds patience)
      : QObject(window), task_(std::move(task)) {
    QWindow* handle = window->windowHandle();
    if (handle != nullptr && handle->isExposed()) {
      // Already on screen (a window that shows new content): once what is queued has drawn.
      QMetaObject::invokeMethod(
          this, [this] { run(); }, Qt::QueuedConnection);
      return;
    }
    if (handle != nullptr) {
      handle->installEventFilter(this);
    }
    QTimer::singleShot(patience, this, [this] { run(); });
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window draws while it handles the expose; the task is queued behind that.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this, [this] { run(); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  void run() {
    if (!task_) {
      return;
    }
    auto task = std::exchange(task_, nullptr);
    deleteLater();
    task();
  }

  std::function<void()> task_;
};

} // namespace

void afterFirstFrame(QWidget* window, std::function<void()> task,
                     std::chrono::milliseconds patience) {
  new FirstFrameWatch(window, std::move(task), patience);
}

} // namespace ui
