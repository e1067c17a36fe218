#pragma once

// A stand-in for xdg-desktop-portal's GlobalShortcuts interface (with the host registry and the
// Screenshot call a capture makes) on the session bus, on a connection of its own, answering as
// the portal documents: a Request object named from the caller's name and token, then its
// Response; sessions named from the session token; Activated and ShortcutsChanged when the test
// says so.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <map>
#include <mutex>
#include <vector>

namespace testing_support {

class FakeShortcutsPortal : public QDBusVirtualObject {
public:
  struct Asked {
    QString id;
    QString description;
    QString preferredTrigger;
  };
  struct Options {
    bool registry = true;    // offers org.freedesktop.host.portal.Registry
    unsigned bindAnswer = 0; // the Response code BindShortcuts gets
    bool holdBinds = false;  // BindShortcuts gets no Response, as while the desktop asks the user
    bool holdScreenshots = false; // Screenshot gets no Response (else: cancelled)
    // The trigger_description the desktop reports for a shortcut id; ids not here get their
    // preferred trigger back, prefixed "desktop: ".
    std::map<QString, QString> triggers = {};
  };

  // Takes the portal's name on the session bus; ready() says whether that worked.
  explicit FakeShortcutsPortal(Options options);
  ~FakeShortcutsPortal() override;
  FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
  FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

  bool ready() const { return ready_; }

  // What the program asked for, so far.
  std::vector<QString> registeredIds() const;
  std::vector<std::vector<Asked>> binds() const; // one element per BindShortcuts
  int sessionsOpened() const;
  int sessionsClosed() const;
  int screenshots() const;

  // The desktop's side: a press of `id` in the newest session; a change of its keys.
  void activate(const QString& id);
  void changeTriggers(const std::map<QString, QString>& triggers);
  // The desktop ends the newest session (its Session object's Closed signal).
  void closeSession();

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
  QString requestFor(const QDBusMessage& message, const QVariantMap& options) const;
  static bool refuse(const QDBusMessage& message, const QDBusConnection& connection);
  void respond(const QDBusConnection& connection, const QString& request, unsigned code,
               const QVariantMap& results) const;

  QDBusConnection bus_;
  Options options_;
  bool ready_ = false;
  mutable std::mutex mutex_; // the bus thread answers while the test reads
  std::vector<QString> registered_;
  std::vector<std::vector<Asked>> binds_;
  QString session_;
  int opened_ = 0;
  int closed_ = 0;
  int screenshots_ = 0;
};

} // namespace testing_support
