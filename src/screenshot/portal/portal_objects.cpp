/*
 * Builds the handle tokens and object paths that let a portal client know a Request's address
 * before it makes the call.
 */
#include "screenshot/portal/portal_objects.h"

#include <atomic>

namespace screenshot::portal {

QString NextHandleToken() {
  static std::atomic<unsigned> counter{0};
  return QStringLiteral("tarnwhistle%1").arg(++counter);
}

QString PortalObjectPath(const QDBusConnection& bus, const QString& kind, const QString& token) {
  QString sender = bus.baseService().mid(1); // ":1.42" → "1.42"
  // An object path may not contain dots, so 1.42 becomes 1_42.
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPortalObject + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') +
         token;
}

} // namespace screenshot::portal
