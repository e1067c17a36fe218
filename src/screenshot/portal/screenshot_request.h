#pragma once

// One full-screen picture asked of the desktop through xdg-desktop-portal's Screenshot interface,
// the only way a Wayland client may see other programs' windows. The desktop answers through a
// Request object's Response signal, possibly after asking the user, so the answer comes back
// asynchronously; a D-Bus signal reaches only a declared slot, hence moc.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <string>

class QDBusPendingCallWatcher;

namespace screenshot::portal {

struct Failure {
  enum class Kind {
    Cancelled, // the user said no (response 1)
    Failed,    // the desktop could not take it (response 2, an error reply, or no answer)
    Missing,   // no portal, or one without a Screenshot backend
  };
  Kind kind = Kind::Failed;
  std::string detail; // what the desktop said, for the log and the message
};

// The `file://` URI of the picture, as the portal gave it.
using Outcome = std::expected<QString, Failure>;

class ScreenshotRequest : public QObject {
  Q_OBJECT

public:
  // On a thread with an event loop (the UI thread). Asks for a non-interactive screenshot of
  // every output; `done` runs once on this thread with the outcome, unless close() comes first.
  // The request deletes itself after either.
  static ScreenshotRequest* start(QDBusConnection bus, std::function<void(Outcome)> done);

  // The user stopped waiting: the desktop is asked to drop its dialog, `done` never runs.
  void close();

public Q_SLOTS:
  void response(uint code, const QVariantMap& results);

private:
  ScreenshotRequest(QDBusConnection bus, std::function<void(Outcome)> done);
  void send();
  void replied(QDBusPendingCallWatcher* watcher);
  void follow(const QString& requestPath);
  void finish(Outcome outcome);

  QDBusConnection bus_;
  std::function<void(Outcome)> done_;
  QString requestPath_; // where the Response signal is awaited
  bool finished_ = false;
};

} // namespace screenshot::portal
