#include "app/common/notification_clicks.h"

#include <QCoreApplication>
#include <utility>

namespace app {

NotificationClicks* NotificationClicks::instance() {
  // A child of the application: gone with it, and never touched after it.
  static NotificationClicks* clicks = new NotificationClicks(QCoreApplication::instance());
  return clicks;
}

void NotificationClicks::remember(uint id, std::function<void()> onClick) {
  pending_[id] = std::move(onClick);
}

void NotificationClicks::actionInvoked(uint id, const QString&) {
  // Every program's notifications share the service, and their ids with it: only ours count.
  const auto found = pending_.find(id);
  if (found == pending_.end()) {
    return;
  }
  std::function<void()> onClick = std::move(found->second);
  pending_.erase(found);
  onClick();
}

void NotificationClicks::notificationClosed(uint id, uint) {
  pending_.erase(id);
}

} // namespace app
