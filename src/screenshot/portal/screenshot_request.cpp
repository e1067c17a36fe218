/*
 * Asks the desktop portal for a picture with an asynchronous D-Bus call and turns the answer into
 * one Outcome. The method reply and the Response signal arrive separately: replied() can only fail
 * the request or correct the path being followed, while response() brings the result. Whichever
 * ends the request sets finished_, so anything arriving later is ignored.
 */
#include "screenshot/portal/screenshot_request.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

#include "screenshot/portal/portal_objects.h"

namespace screenshot::portal {
namespace {

const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// These four errors mean that nothing at the other end offers the Screenshot call. Any other
// error, a timeout for instance, is reported as Failed.
bool meansNoPortal(const QDBusError& error) {
  switch (error.type()) {
  case QDBusError::ServiceUnknown:
  case QDBusError::UnknownInterface:
  case QDBusError::UnknownMethod:
  case QDBusError::UnknownObject:
    return true;
  default:
    return false;
  }
}

} // namespace

ScreenshotRequest::ScreenshotRequest(QDBusConnection bus, std::function<void(Outcome)> done)
    : bus_(std::move(bus)), done_(std::move(done)) {}

ScreenshotRequest* ScreenshotRequest::start(QDBusConnection bus,
                                            std::function<void(Outcome)> done) {
  auto* request = new ScreenshotRequest(std::move(bus), std::move(done));
  request->send();
  return request;
}

void ScreenshotRequest::send() {
  if (!bus_.isConnected()) {
    // Here done_ runs before start() has returned, so the caller may get the outcome before it has
    // the request pointer.
    finish(std::unexpected(Failure{Failure::Kind::Missing, "no D-Bus session bus"}));
    return;
  }
  const QString token = NextHandleToken();
  follow(PortalObjectPath(bus_, QStringLiteral("request"), token));
  QDBusMessage call = QDBusMessage::createMethodCall(
      kPortalService, kPortalObject, kScreenshotInterface, QStringLiteral("Screenshot"));
  call << QString() // no parent window: a Wayland client cannot name one without an exported handle
       << QVariantMap{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("interactive"), false}};
  // The desktop may ask the user before it answers; the reply itself only names the request.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, /*timeout=*/60'000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, &ScreenshotRequest::replied);
}

void ScreenshotRequest::follow(const QString& requestPath) {
  // When the reply names the predicted path, the existing subscription stays untouched.
  if (requestPath == requestPath_) {
    return;
  }
  if (!requestPath_.isEmpty()) {
    bus_.disconnect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"),
                    this, SLOT(response(uint, QVariantMap)));
  }
  requestPath_ = requestPath;
  if (requestPath_.isEmpty()) {
    return;
  }
  bus_.connect(kPortalService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(response(uint, QVariantMap)));
}

void ScreenshotRequest::replied(QDBusPendingCallWatcher* watcher) {
  watcher->deleteLater();
  const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
  // The Response signal or close() may have ended the request before this reply was handled.
  if (finished_) {
    return;
  }
  if (reply.isError()) {
    const QDBusError error = reply.error();
    const std::string detail =
        (error.name() + QStringLiteral(": ") + error.message()).toStdString();
    finish(std::unexpected(
        Failure{meansNoPortal(error) ? Failure::Kind::Missing : Failure::Kind::Failed, detail}));
    return;
  }
  // Portals older than the handle token answer on a path of their own choosing.
  follow(reply.value().path());
}

void ScreenshotRequest::response(uint code, const QVariantMap& results) {
  if (finished_) {
    return;
  }
  switch (code) {
  case 0: {
    const QString uri = results.value(QStringLiteral("uri")).toString();
    if (uri.isEmpty()) {
      finish(std::unexpected(Failure{Failure::Kind::Failed, "the answer names no picture"}));
    } else {
      finish(uri);
    }
    return;
  }
  case 1:
    finish(std::unexpected(Failure{Failure::Kind::Cancelled, "cancelled"}));
    return;
  default:
    finish(std::unexpected(
        Failure{Failure::Kind::Failed, "the desktop could not take the screenshot"}));
    return;
  }
}

void ScreenshotRequest::close() {
  if (finished_) {
    return;
  }
  finished_ = true;
  bus_.asyncCall(QDBusMessage::createMethodCall(kPortalService, requestPath_, kRequestInterface,
                                                QStringLiteral("Close")));
  // This clears requestPath_, so the Close message above has to be built first.
  follow({});
  deleteLater();
}

void ScreenshotRequest::finish(Outcome outcome) {
  // Set before done_ runs, so a callback that calls close() on this request does nothing.
  finished_ = true;
  follow({});
  // Deletion is only queued, so the object and its done_ still exist while the callback runs, even
  // when that happens inside one of this object's slots.
  deleteLater();
  done_(std::move(outcome));
}

} // namespace screenshot::portal
