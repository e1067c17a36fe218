#include "app/common/notification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>
#include <mutex>
#include <utility>

#include "app/common/notification_clicks.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Waiting for the id a click will name takes a round trip; a silent service must not hold a pool
// thread for long.
constexpr int kReplyTimeoutMs = 5000;

void listenForClicks(QDBusConnection& bus, NotificationClicks* clicks) {
  static std::once_flag once;
  std::call_once(once, [&bus, clicks] {
    bus.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), clicks,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), clicks,
                SLOT(notificationClosed(uint, uint)));
  });
}

} // namespace

void sendDesktopNotification(const QString& title, const QString& body, const QString& actionLabel,
                             std::function<void()> onClick) {
  QPointer<NotificationClicks> clicks = NotificationClicks::instance();
  QThreadPool::globalInstance()->start(
      [title, body, actionLabel, clicks, onClick = std::move(onClick)]() mutable {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !clicks) {
          return;
        }
        listenForClicks(bus, clicks.data());
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        // "default" is the action of a click on the notification itself.
        message << QStringLiteral("Tarnwhistle") << 0U << QString() << title << body
                << QStringList{QStringLiteral("default"), actionLabel} << QVariantMap() << -1;
        message.setAutoStartService(false);
        const QDBusMessage reply = bus.call(message, QDBus::Block, kReplyTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
          return;
        }
        const uint id = reply.arguments().first().toUInt();
        ui::runOnUiThread(clicks, [clicks, id, onClick = std::move(onClick)]() mutable {
          clicks->remember(id, std::move(onClick));
        });
      });
}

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
