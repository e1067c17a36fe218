#pragma once

// A stand-in for xdg-desktop-portal's Screenshot interface on the session bus, on a connection of
// its own: it answers every request with the response code and URI it was given, the way the
// real portal does (the Request object's path from the caller's name and token, then Response).

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <atomic>

namespace testing_support {

class FakePortal : public QDBusVirtualObject {
public:
  // Takes the portal's name on the session bus; ready() says whether that worked.
  FakePortal(unsigned responseCode, QString uri);
  ~FakePortal() override;
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ready() const { return ready_; }
  // Requests asked for so far; Close calls received.
  int requests() const { return requests_; }
  int closes() const { return closes_; }
  // Leave requests unanswered, as a desktop showing its dialog does.
  void holdAnswers() { holding_ = true; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
  QDBusConnection bus_;
  unsigned code_;
  QString uri_;
  bool ready_ = false;
  std::atomic<bool> holding_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> closes_{0};
};

} // namespace testing_support
