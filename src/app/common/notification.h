#pragma once

// Desktop notifications through the session bus.

#include <QString>
#include <functional>

namespace app {

// Asks the desktop's notification service to show a message. Returns at once; without a
// session bus or a notification service nothing happens and nothing is reported.
void sendDesktopNotification(const QString& title, const QString& body);

// The same from the UI thread, offering `actionLabel`; a click on the notification (or that
// action) runs `onClick` on the UI thread.
void sendDesktopNotification(const QString& title, const QString& body, const QString& actionLabel,
                             std::function<void()> onClick);

} // namespace app
