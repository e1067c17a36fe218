#pragma once

// Desktop notifications through the session bus.

#include <QString>

namespace app {

// Asks the desktop's notification service to show a message. Returns at once; without a
// session bus or a notification service nothing happens and nothing is reported.
void sendDesktopNotification(const QString& title, const QString& body);

} // namespace app
