#pragma once

// Global keys on Wayland through the desktop's GlobalShortcuts portal (KDE Plasma, GNOME 48,
// Hyprland): the program names its actions with the keys it would like, the desktop binds them
// (perhaps after asking the user) and says which keys it chose, and reports each press. Every
// call is asynchronous on the UI thread's event loop; the answers come as D-Bus signals, which
// reach only declared slots, hence moc.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <vector>

class QDBusMessage;
class QDBusObjectPath;
class QDBusPendingCall;

namespace app::shortcuts {

struct PortalShortcut {
  QString id;
  QString description;
  QString preferredTrigger; // "SHIFT+LOGO+s"; empty: the desktop chooses
};

class PortalShortcuts : public QObject {
  Q_OBJECT

public:
  enum class Stage {
    Checking,  // asking whether the desktop offers the portal
    Absent,    // it does not: the desktop's own keyboard settings bind keys
    Binding,   // the desktop was asked to bind the keys (it may be asking the user)
    Bound,     // the desktop said which keys it bound
    Cancelled, // the user cancelled the desktop's dialog
    Refused,   // the desktop would not bind them
    Failed,    // an error, or the portal left the bus
  };

  // Registers `appId` (the desktop file's name) with the portal and asks whether it offers
  // GlobalShortcuts. `changed` runs after every change of stage or of the keys the desktop
  // reports; `activated` with the id of a shortcut the user pressed.
  PortalShortcuts(QDBusConnection bus, QString appId, std::function<void()> changed,
                  std::function<void(const QString&)> activated, QObject* parent);
  ~PortalShortcuts() override;

  // Binds `shortcuts` in a new session, in place of what was bound; none: nothing stays bound.
  void bind(std::vector<PortalShortcut> shortcuts);

  Stage stage() const { return stage_; }
  // How the desktop says the shortcut `id` is triggered ("Meta+Shift+S"); empty when it bound
  // no key to it or has not answered.
  QString triggerDescription(const QString& id) const;
  // What went wrong, for the row's state and the log.
  QString detail() const { return detail_; }

public Q_SLOTS:
  void response(uint code, const QVariantMap& results, const QDBusMessage& message);
  void activatedSignal(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);
  void shortcutsChangedSignal(const QDBusMessage& message);
  void sessionClosed(const QDBusMessage& message);
  void portalLeft();

private:
  using Answer = std::function<void(uint code, const QVariantMap& results)>;

  void registerApplication();
  void askVersion();
  void openSession();
  void bindInSession();
  void closeSession();
  // Sends `call`, whose reply names a Request object, with the Response awaited on `requestPath`.
  void request(QDBusMessage call, const QString& requestPath, Answer answer);
  void follow(const QString& requestPath, Answer answer);
  void forget(const QString& requestPath);
  void settle(Stage stage, QString detail = {});
  void takeTriggers(const QVariant& shortcuts);

  QDBusConnection bus_;
  QString appId_;
  std::function<void()> changed_;
  std::function<void(const QString&)> activated_;
  Stage stage_ = Stage::Checking;
  QString detail_;
  std::vector<PortalShortcut> wanted_;
  unsigned generation_ = 0; // a bind() makes every answer to an earlier one stale
  QString session_;
  std::map<QString, QString> triggers_;
  std::map<QString, Answer> awaited_; // request path → what its Response does
};

} // namespace app::shortcuts
