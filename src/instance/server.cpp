#include "cli/request_message.h"
#include "instance/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <utility>

namespace instance {
namespace {

// A later start sends its request at once; a peer that is still silent after this is not one.
constexpr int kMessageTimeoutMs = 5000;
constexpr const char* kSettled = "tarnwhistleSettled";

void logToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

struct Server::Impl {
  PrimaryLock lock;
  Handler handler;
  Logger log;
  QLocalServer server;

  Impl(PrimaryLock&& heldLock, Handler requestHandler, Logger logger)
      : lock(std::move(heldLock)), handler(std::move(requestHandler)), log(std::move(logger)) {}

  void accept() {
    while (QLocalSocket* peer = server.nextPendingConnection()) {
      auto* timer = new QTimer(peer);
      timer->setSingleShot(true);
      QObject::connect(timer, &QTimer::timeout, peer, [this, peer] {
        drop(peer, "Ignored a hand-over message that never ended");
      });
      timer->start(kMessageTimeoutMs);
      QObject::connect(peer, &QLocalSocket::disconnected, peer, [this, peer] {
        if (!peer->property(kSettled).toBool() && peer->bytesAvailable() > 0) {
          log("Ignored a hand-over message cut off before its end");
        }
        peer->deleteLater();
      });
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] { read(peer); });
    }
  }

  void drop(QLocalSocket* peer, const std::string& why) {
    peer->setProperty(kSettled, true);
    log(why);
    peer->abort();
  }

  void read(QLocalSocket* peer) {
    if (peer->property(kSettled).toBool()) {
      return;
    }
    if (!peer->canReadLine()) {
      if (static_cast<std::size_t>(peer->bytesAvailable()) > cli::kMaxRequestMessageBytes) {
        drop(peer, "Ignored an oversized hand-over message");
      }
      return;
    }
    const QByteArray line = peer->readLine(cli::kMaxRequestMessageBytes + 2).chopped(1);
    auto request = cli::DecodeRequest(line);
    if (!request) {
      drop(peer, "Ignored a hand-over message: " + request.error());
      return;
    }
    peer->setProperty(kSettled, true);
    peer->write("ok\n");
    peer->disconnectFromServer();
    if (handler) {
      handler(*request);
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->server.close();
}

std::expected<std::unique_ptr<Server>, std::string> Server::Listen(PrimaryLock lock,
                                                                   Handler handler, Logger log) {
  auto impl = std::make_unique<Impl>(std::move(lock), std::move(handler),
                                     log ? std::move(log) : Logger(logToStandardError));
  // The directory is already private; the socket's own mode is a second fence.
  impl->server.setSocketOptions(QLocalServer::UserAccessOption);
  if (!impl->server.listen(QString::fromStdString(impl->lock.socketPath()))) {
    return std::unexpected("listen on " + impl->lock.socketPath() + ": " +
                           impl->server.errorString().toStdString());
  }
  Impl* raw = impl.get();
  QObject::connect(&raw->server, &QLocalServer::newConnection, &raw->server,
                   [raw] { raw->accept(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

} // namespace instance
