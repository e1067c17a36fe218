/*
 * Binds global shortcuts through the desktop portal over D-Bus, entirely by asynchronous calls.
 * Construction registers the application id and then asks for the interface version; only after
 * that does openSession() create a session, and bindInSession() sends the wanted shortcuts into
 * it. Both go through request(), which waits for a separate Response signal and uses `generation_`
 * to drop answers that a newer bind() has outdated. State changes mostly pass through settle(),
 * which records the stage and tells the owner. From then on, signals for the current session
 * report key presses, changed triggers and the session's end.
 */
#include "app/shortcuts/portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <utility>

#include "app/common/log.h"
#include "screenshot/portal/portal_objects.h"

namespace app::shortcuts {

// One element of the portal's a(sa{sv}): a shortcut's id and what is said about it.
struct PortalShortcutEntry {
  QString id;
  QVariantMap properties;
};

// Writes one (sa{sv}) structure. The field order is the wire format and must match the reading
// operator below and kEntriesSignature.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.id << entry.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.endStructure();
  return argument;
}

} // namespace app::shortcuts

// Has to stand outside the namespace and ahead of the first use of the type in a QVariant, which
// is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(app::shortcuts::PortalShortcutEntry)

namespace app::shortcuts {
namespace {

using Entries = QList<PortalShortcutEntry>;

using screenshot::portal::kPortalObject;
using screenshot::portal::kPortalService;
using screenshot::portal::kRequestInterface;
using screenshot::portal::NextHandleToken;
using screenshot::portal::PortalObjectPath;

const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kEntriesSignature = QStringLiteral("a(sa{sv})");

// Documented as a string; some desktops send an object path.
QString sessionPathOf(const QVariant& handle) {
  return handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                              : handle.toString();
}

QString describe(const QDBusError& error) {
  return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

PortalShortcuts::PortalShortcuts(QDBusConnection bus, QString appId, std::function<void()> changed,
                                 std::function<void(const QString&)> activated, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), appId_(std::move(appId)), changed_(std::move(changed)),
      activated_(std::move(activated)) {
  // Qt can only marshal these types once they are registered, the element as well as the list. The
  // static initialiser does this once per process, however many objects are created.
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<Entries>();
    return true;
  }();
  (void)registered;
  if (!bus_.isConnected()) {
    // `changed_` is not called on this path, so the owner has to read the stage after
    // construction.
    stage_ = Stage::Absent;
    detail_ = QStringLiteral("no D-Bus session bus");
    return;
  }
  // A portal that leaves the bus sends no Closed signal for its sessions, so its departure is
  // watched separately.
  auto* watcher = new QDBusServiceWatcher(kPortalService, bus_,
                                          QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &PortalShortcuts::portalLeft);
  // The slots are looked up by these strings at run time: a renamed slot or changed parameter
  // still compiles, but the signal then no longer arrives.
  bus_.connect(kPortalService, kPortalObject, kInterface, QStringLiteral("Activated"), this,
               SLOT(activatedSignal(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  bus_.connect(kPortalService, kPortalObject, kInterface, QStringLiteral("ShortcutsChanged"), this,
               SLOT(shortcutsChangedSignal(QDBusMessage)));
  registerApplication();
}

PortalShortcuts::~PortalShortcuts() {
  closeSession();
}

void PortalShortcuts::registerApplication() {
  // A host program is known to the portal by the id it registers before its first call there;
  // a portal older than the registry does without, so any answer goes on to the next step.
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalObject, kRegistryInterface, QStringLiteral("Register"));
  call << appId_ << QVariantMap{};
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusError::ErrorType error = done->error().type();
    // These three errors just mean that there is no registry or no portal, so they are not logged.
    // Other errors are, but none of them stops the version query.
    if (done->isError() && error != QDBusError::UnknownInterface &&
        error != QDBusError::UnknownMethod && error != QDBusError::ServiceUnknown) {
      logLine("Global shortcuts portal: no registration: " + describe(done->error()).toStdString());
    }
    askVersion();
  });
}

void PortalShortcuts::askVersion() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalObject, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  call << kInterface << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *done;
    // Not offered (sway and other wlroots desktops, GNOME before 48): the usual case. Every
    // version so far has what is used here; anything but a version is no interface to trust.
    const QVariant version = reply.isError() ? QVariant() : reply.value().variant();
    if (version.typeId() != QMetaType::UInt || version.toUInt() < 1) {
      stage_ = Stage::Absent;
      detail_ = reply.isError() ? describe(reply.error()) : QStringLiteral("no interface version");
      changed_();
      return;
    }
    // bind() may have been called while the version was still unknown; it then only stored its
    // list, which is picked up here. With nothing wanted, the stage becomes Bound without any
    // session.
    if (wanted_.empty()) {
      settle(Stage::Bound);
    } else {
      openSession();
    }
  });
}

// Replaces the whole set of shortcuts: the old session is closed and a new one opened, rather than
// binding again in the same one. An empty list therefore unbinds everything. Before the version is
// known, only the list is kept; where the portal is absent, nothing more happens.
void PortalShortcuts::bind(std::vector<PortalShortcut> shortcuts) {
  wanted_ = std::move(shortcuts);
  // Answers still on their way are dropped when they come.
  ++generation_;
  closeSession();
  triggers_.clear();
  if (stage_ == Stage::Checking || stage_ == Stage::Absent) {
    return; // the version's answer opens the session, if there is a portal
  }
  if (wanted_.empty()) {
    settle(Stage::Bound);
  } else {
    openSession();
  }
}

QString PortalShortcuts::triggerDescription(const QString& id) const {
  const auto found = triggers_.find(id);
  return found == triggers_.end() ? QString() : found->second;
}

// The first of two round trips: the session must exist before shortcuts can be bound in it. The
// tokens are chosen here, so the path of the request object is known before the call is sent.
void PortalShortcuts::openSession() {
  settle(Stage::Binding);
  const QString token = NextHandleToken();
  const QString sessionToken = NextHandleToken();
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalObject, kInterface,
                                                     QStringLiteral("CreateSession"));
  call << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), sessionToken}};
  request(call, PortalObjectPath(bus_, QStringLiteral("request"), token),
          [this](uint code, const QVariantMap& results) {
            // Taken from the answer rather than worked out from the session token. It is cleared
            // again on every failure, because a non-empty `session_` means an open session to the
            // rest of the class.
            session_ = sessionPathOf(results.value(QStringLiteral("session_handle")));
            if (code == 1) {
              session_.clear();
              settle(Stage::Cancelled);
              return;
            }
            if (code != 0 || session_.isEmpty()) {
              session_.clear();
              settle(
                  Stage::Failed,
                  QStringLiteral("the desktop opened no shortcuts session (answer %1)").arg(code));
              return;
            }
            // Connected only now, since the session's path is not known before the answer.
            // closeSession() undoes it with the same arguments.
            bus_.connect(kPortalService, session_, kSessionInterface, QStringLiteral("Closed"),
                         this, SLOT(sessionClosed(QDBusMessage)));
            bindInSession();
          });
}

void PortalShortcuts::bindInSession() {
  Entries entries;
  for (const PortalShortcut& shortcut : wanted_) {
    QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
    // An empty trigger is left out altogether, so the desktop gets no suggestion instead of an
    // empty one.
    if (!shortcut.preferredTrigger.isEmpty()) {
      properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
    }
    entries.push_back({shortcut.id, properties});
  }
  const QString token = NextHandleToken();
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalObject, kInterface,
                                                     QStringLiteral("BindShortcuts"));
  // No parent window: a Wayland client cannot name one without an exported handle.
  call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(entries)
       << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
  request(call, PortalObjectPath(bus_, QStringLiteral("request"), token),
          [this](uint code, const QVariantMap& results) {
            switch (code) {
            case 0:
              // The answer describes the complete set, so older descriptions go first;
              // shortcutsChangedSignal() merges instead. If the user cancels or the desktop
              // refuses, the session stays open until the next bind() or the destructor closes it.
              triggers_.clear();
              takeTriggers(results.value(QStringLiteral("shortcuts")));
              settle(Stage::Bound);
              return;
            case 1:
              settle(Stage::Cancelled);
              return;
            default:
              settle(Stage::Refused);
              return;
            }
          });
}

// Does nothing without a session, so it can be called at any stage. The signal is disconnected
// first, so that ending the session ourselves is not reported as the desktop closing it. The Close
// call's reply is not awaited.
void PortalShortcuts::closeSession() {
  if (session_.isEmpty()) {
    return;
  }
  bus_.disconnect(kPortalService, session_, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed(QDBusMessage)));
  bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, session_, kSessionInterface,
                                                QStringLiteral("Close")));
  session_.clear();
}

// Sends a portal call whose real answer comes later as a Response signal on a request object.
// `answer` runs at most once, and only if no bind() or portal exit came in between; a call that
// fails outright settles as Failed instead.
void PortalShortcuts::request(QDBusMessage call, const QString& requestPath, Answer answer) {
  const unsigned generation = generation_;
  // Listening starts before the call is sent; a quick portal could otherwise emit Response before
  // anyone is connected.
  follow(requestPath,
         [this, generation, answer = std::move(answer)](uint code, const QVariantMap& results) {
           if (generation == generation_) {
             answer(code, results);
             return;
           }
           // A session opened for keys that changed since: nobody will use it.
           const QString stale = sessionPathOf(results.value(QStringLiteral("session_handle")));
           // Only a successful CreateSession answer names a session to close here. `session_`
           // never held this one, so closeSession() cannot reach it.
           if (code == 0 && !stale.isEmpty()) {
             bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, stale, kSessionInterface,
                                                           QStringLiteral("Close")));
           }
         });
  // The desktop may ask the user before it answers; the reply itself only names the request.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, /*timeout=*/60'000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, generation, requestPath](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *done;
            const auto awaited = awaited_.find(requestPath);
            // The entry is already gone if the Response overtook this reply or the portal left the
            // bus; there is nothing more to do then.
            if (awaited == awaited_.end()) {
              return;
            }
            if (reply.isError()) {
              forget(requestPath);
              // An outdated call that fails must not overwrite the stage of the newer one, so only
              // its entry is removed.
              if (generation == generation_) {
                settle(Stage::Failed, describe(reply.error()));
              }
              return;
            }
            // Portals older than the handle token answer on a path of their own choosing.
            if (reply.value().path() != requestPath) {
              // The callback is moved out before forget() erases the entry holding it, then filed
              // under the path the portal really uses.
              Answer answer = std::move(awaited->second);
              forget(requestPath);
              follow(reply.value().path(), std::move(answer));
            }
          });
}

void PortalShortcuts::follow(const QString& requestPath, Answer answer) {
  awaited_[requestPath] = std::move(answer);
  bus_.connect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(response(uint, QVariantMap, QDBusMessage)));
}

// Takes back both halves of follow(), the signal connection and the map entry; they have to go
// together.
void PortalShortcuts::forget(const QString& requestPath) {
  bus_.disconnect(kPortalService, requestPath, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(response(uint, QVariantMap, QDBusMessage)));
  awaited_.erase(requestPath);
}

void PortalShortcuts::response(uint code, const QVariantMap& results, const QDBusMessage& message) {
  const auto awaited = awaited_.find(message.path());
  if (awaited == awaited_.end()) {
    return;
  }
  // The entry is taken out and erased before the callback runs, because the callback may start the
  // next request and so change `awaited_`. The message's path is what tells apart several requests
  // under way.
  const Answer answer = std::move(awaited->second);
  forget(message.path());
  answer(code, results);
}

void PortalShortcuts::activatedSignal(const QDBusObjectPath& session, const QString& id,
                                      qulonglong /*timestamp*/, const QVariantMap& /*options*/) {
  // Key presses from a session that has since been replaced are ignored, as are those arriving
  // while none is open.
  if (!session_.isEmpty() && session.path() == session_) {
    activated_(id);
  }
}

void PortalShortcuts::shortcutsChangedSignal(const QDBusMessage& message) {
  const QVariantList arguments = message.arguments();
  // The message is taken raw, so the number of arguments has to be checked before they are
  // indexed.
  if (session_.isEmpty() || arguments.size() != 2 ||
      arguments.at(0).value<QDBusObjectPath>().path() != session_) {
    return;
  }
  // Only the shortcuts named changed; the others keep their keys.
  takeTriggers(arguments.at(1));
  changed_();
}

void PortalShortcuts::sessionClosed(const QDBusMessage& message) {
  if (session_.isEmpty() || message.path() != session_) {
    return;
  }
  session_.clear();
  triggers_.clear();
  // No new session is opened on its own; the shortcuts stay off until the next bind().
  settle(Stage::Failed, QStringLiteral("the desktop closed the shortcuts session"));
}

void PortalShortcuts::portalLeft() {
  if (stage_ == Stage::Checking || stage_ == Stage::Absent) {
    return; // the pending call, if any, ends with its error
  }
  // Without this, the error replies of calls still pending would count as current and settle the
  // stage a second time.
  ++generation_;
  while (!awaited_.empty()) {
    forget(awaited_.begin()->first);
  }
  // Cleared directly instead of through closeSession(): the session went with the portal, and a
  // Close call would have nobody to go to.
  session_.clear();
  triggers_.clear();
  settle(Stage::Failed, QStringLiteral("the desktop's portal left the session bus"));
}

// Records both values before calling `changed_`, so the owner reads the new state from inside the
// callback. A call without a detail clears the earlier one, and only a non-empty detail is logged.
void PortalShortcuts::settle(Stage stage, QString detail) {
  stage_ = stage;
  detail_ = std::move(detail);
  if (!detail_.isEmpty()) {
    logLine("Global shortcuts portal: " + detail_.toStdString());
  }
  changed_();
}

// Adds or overwrites the entries named and leaves the others alone; a caller that wants a fresh
// set clears `triggers_` first. An entry without a description is stored as an empty string.
void PortalShortcuts::takeTriggers(const QVariant& shortcuts) {
  if (!shortcuts.canConvert<QDBusArgument>()) {
    return;
  }
  const auto argument = shortcuts.value<QDBusArgument>();
  // Anything else from the bus is not read: a wrong type must not derail the reader.
  if (argument.currentSignature() != kEntriesSignature) {
    return;
  }
  for (const PortalShortcutEntry& entry : qdbus_cast<Entries>(argument)) {
    triggers_[entry.id] = entry.properties.value(QStringLiteral("trigger_description")).toString();
  }
}

} // namespace app::shortcuts
