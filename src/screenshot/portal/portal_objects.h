#pragma once

// The desktop portal's names, and the objects it makes for a call: every portal client here
// subscribes to a Request's (or Session's) signals before the call that makes it.

#include <QDBusConnection>
#include <QString>

namespace screenshot::portal {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalObject = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A handle token unique within the process: a second call must not take the first's answer.
QString NextHandleToken();

// The object of `kind` ("request" or "session") the portal makes for `token`: its path is made
// from our unique bus name, so its signals can be subscribed to before the call and no answer is
// missed.
QString PortalObjectPath(const QDBusConnection& bus, const QString& kind, const QString& token);

} // namespace screenshot::portal
