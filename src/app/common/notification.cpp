#include "app/common/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QThreadPool>
#include <QVariantMap>

namespace app {

void sendDesktopNotification(const QString& title, const QString& body) {
  // Connecting to the session bus can take a moment (or start a bus), so it stays off the UI
  // thread; the message is sent without waiting for a reply.
  QThreadPool::globalInstance()->start([title, body] {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    message << QStringLiteral("Tarnwhistle") << 0U << QString() << title << body << QStringList()
            << QVariantMap() << -1;
    message.setAutoStartService(false);
    bus.send(message);
  });
}

} // namespace app
