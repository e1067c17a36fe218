#pragma once

// Remembers what a click on each of our desktop notifications should do. The notification service
// announces clicks as a D-Bus signal carrying the notification's id, and a D-Bus signal reaches
// only a real slot, so this one class goes through moc.

#include <QObject>
#include <QString>
#include <functional>
#include <map>

namespace app {

class NotificationClicks : public QObject {
  Q_OBJECT

public:
  // The one instance, living on the UI thread; created there on first use.
  static NotificationClicks* instance();

  // UI thread: `onClick` runs when the notification `id` is clicked, at most once.
  void remember(uint id, std::function<void()> onClick);

public Q_SLOTS:
  void actionInvoked(uint id, const QString& actionKey);
  void notificationClosed(uint id, uint reason);

private:
  using QObject::QObject;
  std::map<uint, std::function<void()>> pending_;
};

} // namespace app
