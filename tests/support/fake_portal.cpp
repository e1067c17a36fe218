/*
 * Claims the portal's bus name and answers calls on the portal's object and the paths below it. A
 * Screenshot call gets a request path as its reply and then, unless answers are held, a Response
 * signal from that path with the fixed code. Close calls on a request are only counted and
 * acknowledged.
 */
#include "support/fake_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace testing_support {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kConnectionName = QStringLiteral("fake-portal");

} // namespace

FakePortal::FakePortal(unsigned responseCode, QString uri)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)),
      code_(responseCode), uri_(std::move(uri)) {
  // Stops at the first step that fails, for example when another process owns the name, and ready_
  // then stays false.
  ready_ = bus_.isConnected() && bus_.registerService(kService) &&
           bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
}

FakePortal::~FakePortal() {
  bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
  bus_.unregisterService(kService);
  QDBusConnection::disconnectFromBus(kConnectionName);
}

QString FakePortal::introspect(const QString&) const {
  return QStringLiteral("<interface name=\"org.freedesktop.portal.Screenshot\"/>");
}

bool FakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.interface() == QStringLiteral("org.freedesktop.portal.Request") &&
      message.member() == QStringLiteral("Close")) {
    ++closes_;
    connection.send(message.createReply());
    return true;
  }
  if (message.interface() != QStringLiteral("org.freedesktop.portal.Screenshot") ||
      message.member() != QStringLiteral("Screenshot") || message.arguments().size() != 2) {
    return false;
  }
  ++requests_;
  const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
  // A caller named ":1.42" with token "t" gets a path ending in "/request/1_42/t", which it can
  // work out before calling and so subscribe in time.
  QString sender = message.service().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                          options.value(QStringLiteral("handle_token")).toString();
  connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
  if (holding_) {
    return true;
  }
  QDBusMessage response = QDBusMessage::createSignal(
      request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
  QVariantMap results;
  // The URI goes along only with code 0; other codes come with an empty result map.
  if (code_ == 0) {
    results.insert(QStringLiteral("uri"), uri_);
  }
  response << code_ << results;
  connection.send(response);
  return true;
}

} // namespace testing_support
