/*
 * Plays the desktop portal's global shortcuts on the session bus, with enough of its Registry and
 * Screenshot interfaces for a client to run against. handleMessage sorts incoming calls, records
 * them and answers; session and bind requests get a request path first and their result in a later
 * Response signal. The test-side methods send the signals a desktop would, aimed at the session
 * opened last. mutex_ guards the records and that session's path, while options_ is set once at
 * construction.
 */
#include "support/fake_shortcuts_portal.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QVariantMap>

namespace testing_support {

// One element of the portal's a(sa{sv}).
struct FakeShortcutEntry {
  QString id;
  QVariantMap properties;
};

// The order of the fields is the wire format (sa{sv}), so the reading operator below must take
// them in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const FakeShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

} // namespace testing_support

// Has to stand at global scope, and before the code below that puts these entries into a QVariant.
Q_DECLARE_METATYPE(testing_support::FakeShortcutEntry)

namespace testing_support {
namespace {

using Entries = QList<FakeShortcutEntry>;

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kConnectionName = QStringLiteral("fake-shortcuts-portal");

// The path the portal gives an object of `kind` for the caller of `message` and `token`.
QString objectPath(const QDBusMessage& message, const QString& kind, const QString& token) {
  // Drops the leading colon of the unique name and turns dots into underscores: ":1.42" with kind
  // "session" and token "t" gives "/org/freedesktop/portal/desktop/session/1_42/t". A client
  // builds the same path itself, so the two must agree.
  QString sender = message.service().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

} // namespace

FakeShortcutsPortal::FakeShortcutsPortal(Options options)
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)),
      options_(std::move(options)) {
  // QtDBus can marshal the entry and the list of entries only once both are registered, so this
  // comes before the object can receive calls.
  qDBusRegisterMetaType<FakeShortcutEntry>();
  qDBusRegisterMetaType<Entries>();
  // The steps run left to right and stop at the first failure. SubPath makes this one object also
  // receive calls to the request and session paths, which are never registered on their own.
  ready_ = bus_.isConnected() && bus_.registerService(kService) &&
           bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
}

// Gives the name back and closes the named connection, so a later instance in the same process can
// claim both again.
FakeShortcutsPortal::~FakeShortcutsPortal() {
  bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
  bus_.unregisterService(kService);
  QDBusConnection::disconnectFromBus(kConnectionName);
}

std::vector<QString> FakeShortcutsPortal::registeredIds() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

// Returns a copy with one inner list for each BindShortcuts call, in order of arrival.
std::vector<std::vector<FakeShortcutsPortal::Asked>> FakeShortcutsPortal::binds() const {
  std::lock_guard lock(mutex_);
  return binds_;
}

int FakeShortcutsPortal::sessionsOpened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

int FakeShortcutsPortal::sessionsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

int FakeShortcutsPortal::screenshots() const {
  std::lock_guard lock(mutex_);
  return screenshots_;
}

// Acts on the session from the latest CreateSession, so one must have been opened first. The id is
// sent as given, without a check that it was bound. The path is copied out so that the lock is not
// held while sending.
void FakeShortcutsPortal::activate(const QString& id) {
  QString session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("Activated"));
  // The timestamp is cast to qulonglong because the signal's signature has an unsigned 64-bit
  // value there.
  signal << QVariant::fromValue(QDBusObjectPath(session)) << id
         << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap{};
  bus_.send(signal);
}

void FakeShortcutsPortal::changeTriggers(const std::map<QString, QString>& triggers) {
  QString session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  Entries entries;
  for (const auto& [id, trigger] : triggers) {
    // Each entry carries only its new trigger description. The map hands over its ids in sorted
    // order, not in the order they were bound.
    entries.push_back({id, {{QStringLiteral("trigger_description"), trigger}}});
  }
  QDBusMessage signal =
      QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("ShortcutsChanged"));
  signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(entries);
  bus_.send(signal);
}

// The signal comes from the session's own path, not from kPath. It leaves sessionsClosed() as it
// was, since that counts the Close calls made by clients.
void FakeShortcutsPortal::closeSession() {
  QString session;
  {
    std::lock_guard lock(mutex_);
    session = session_;
  }
  bus_.send(QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                       QStringLiteral("Closed")));
}

QString FakeShortcutsPortal::introspect(const QString&) const {
  QString interfaces = QStringLiteral("<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
                                      "<property name=\"version\" type=\"u\" access=\"read\"/>"
                                      "</interface>"
                                      "<interface name=\"org.freedesktop.portal.Screenshot\"/>");
  // A client that introspects first sees Registry only when the option is on, in step with
  // handleMessage, which refuses Register when it is off.
  if (options_.registry) {
    interfaces += QStringLiteral("<interface name=\"org.freedesktop.host.portal.Registry\"/>");
  }
  return interfaces;
}

QString FakeShortcutsPortal::requestFor(const QDBusMessage& message,
                                        const QVariantMap& options) const {
  return objectPath(message, QStringLiteral("request"),
                    options.value(QStringLiteral("handle_token")).toString());
}

// Code 0 means success in the portal protocol, 1 that the user cancelled. Callers send the method
// reply first, so the client has the request path before the signal from it arrives.
void FakeShortcutsPortal::respond(const QDBusConnection& connection, const QString& request,
                                  unsigned code, const QVariantMap& results) const {
  QDBusMessage response = QDBusMessage::createSignal(
      request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
  response << code << results;
  connection.send(response);
}

// Matches on interface, member and number of arguments, and returns true on every path: what
// matches no branch gets an error reply through refuse.
bool FakeShortcutsPortal::handleMessage(const QDBusMessage& message,
                                        const QDBusConnection& connection) {
  const QString interface = message.interface();
  const QString member = message.member();
  const QVariantList arguments = message.arguments();
  if (interface == QStringLiteral("org.freedesktop.host.portal.Registry") && options_.registry &&
      member == QStringLiteral("Register") && arguments.size() == 2) {
    std::lock_guard lock(mutex_);
    registered_.push_back(arguments.at(0).toString());
    connection.send(message.createReply());
    return true;
  }
  if (interface == QStringLiteral("org.freedesktop.DBus.Properties") &&
      member == QStringLiteral("Get") && arguments.size() == 2 &&
      arguments.at(0).toString() == kShortcuts &&
      arguments.at(1).toString() == QStringLiteral("version")) {
    // Properties.Get returns a variant, so the number is wrapped in a QDBusVariant; a bare
    // unsigned would give the reply another signature.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(1U))));
    return true;
  }
  if (interface == QStringLiteral("org.freedesktop.portal.Session") &&
      member == QStringLiteral("Close")) {
    std::lock_guard lock(mutex_);
    ++closed_;
    connection.send(message.createReply());
    return true;
  }
  if (interface == QStringLiteral("org.freedesktop.portal.Request") &&
      member == QStringLiteral("Close")) {
    connection.send(message.createReply());
    return true;
  }
  if (interface == QStringLiteral("org.freedesktop.portal.Screenshot") &&
      member == QStringLiteral("Screenshot") && arguments.size() == 2) {
    // Only the path is worked out from the options. Unless held, the request ends as cancelled,
    // without a URI.
    const QString request = requestFor(message, qdbus_cast<QVariantMap>(arguments.at(1)));
    {
      std::lock_guard lock(mutex_);
      ++screenshots_;
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    if (!options_.holdScreenshots) {
      respond(connection, request, 1, {});
    }
    return true;
  }
  if (interface != kShortcuts) {
    return refuse(message, connection);
  }
  if (member == QStringLiteral("CreateSession") && arguments.size() == 1) {
    const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(0));
    const QString request = requestFor(message, options);
    // The session path uses session_handle_token and the request path handle_token, so the two
    // stay apart even when the tokens are equal.
    const QString session =
        objectPath(message, QStringLiteral("session"),
                   options.value(QStringLiteral("session_handle_token")).toString());
    {
      std::lock_guard lock(mutex_);
      ++opened_;
      // Replaces any earlier session, which from here on gets no signals from activate,
      // changeTriggers or closeSession.
      session_ = session;
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // The handle travels as a plain string in the results, unlike the reply above, which is an
    // object path.
    respond(connection, request, 0, {{QStringLiteral("session_handle"), session}});
    return true;
  }
  if (member == QStringLiteral("BindShortcuts") && arguments.size() == 4) {
    // Of the four arguments only the shortcuts, at 1, and the options, at 3, are used; the session
    // at 0 is not compared with session_.
    const auto asked = qdbus_cast<Entries>(arguments.at(1));
    const QString request = requestFor(message, qdbus_cast<QVariantMap>(arguments.at(3)));
    std::vector<Asked> recorded;
    Entries bound;
    for (const FakeShortcutEntry& entry : asked) {
      const QString preferred =
          entry.properties.value(QStringLiteral("preferred_trigger")).toString();
      recorded.push_back(
          {entry.id, entry.properties.value(QStringLiteral("description")).toString(), preferred});
      // A trigger set in the options wins, even an empty one. Otherwise a preferred "CTRL+a" comes
      // back as "desktop: CTRL+a", so a test can tell the desktop's wording from the client's own.
      const auto chosen = options_.triggers.find(entry.id);
      const QString trigger = chosen != options_.triggers.end()
                                  ? chosen->second
                                  : QStringLiteral("desktop: ") + preferred;
      bound.push_back(
          {entry.id,
           {{QStringLiteral("description"), entry.properties.value(QStringLiteral("description"))},
            {QStringLiteral("trigger_description"), trigger}}});
    }
    {
      // Recorded before any answer goes out, so binds() also holds calls that are then held or
      // turned down.
      std::lock_guard lock(mutex_);
      binds_.push_back(recorded);
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // When held, the client has its request path but no Response. Otherwise bindAnswer is the
    // code, and the bound list goes along only when it is 0.
    if (!options_.holdBinds) {
      respond(connection, request, options_.bindAnswer,
              options_.bindAnswer == 0
                  ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}
                  : QVariantMap{});
    }
    return true;
  }
  return refuse(message, connection);
}

// Returns true because the error it sends is the reply, so handleMessage can pass the result
// straight on.
bool FakeShortcutsPortal::refuse(const QDBusMessage& message, const QDBusConnection& connection) {
  // As a D-Bus service answers a call it does not offer, so that no caller waits for a reply.
  connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
  return true;
}

} // namespace testing_support
