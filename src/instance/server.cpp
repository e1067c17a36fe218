#include "cli/request_message.h"
#include "instance/single_instance.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

// A plain socket watched by the event loop rather than QLocalServer: Qt's network library brings
// Kerberos and proxy libraries into every start, for a channel that carries one line.

namespace instance {
namespace {

// A later start sends its request at once; a peer that is still silent after this is not one.
constexpr int kMessageTimeoutMs = 5000;
// Later starts come one at a time; beyond this many open connections something else is
// connecting, and each would hold a descriptor and up to a message's worth of memory. A start
// turned away retries within its patience.
constexpr std::size_t kMaxPeers = 8;

void logToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// One later start's connection, from accept to its message's end.
struct Peer {
  int fd;
  QByteArray received;
  QSocketNotifier notifier;
  QTimer deadline;

  explicit Peer(int descriptor) : fd(descriptor), notifier(descriptor, QSocketNotifier::Read) {
    deadline.setSingleShot(true);
  }
  ~Peer() { ::close(fd); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
};

} // namespace

struct Server::Impl {
  PrimaryLock lock;
  Handler handler;
  Logger log;
  int listening = -1;
  std::unique_ptr<QSocketNotifier> incoming;
  std::list<Peer> peers;

  Impl(PrimaryLock&& heldLock, Handler requestHandler, Logger logger)
      : lock(std::move(heldLock)), handler(std::move(requestHandler)), log(std::move(logger)) {}

  ~Impl() {
    peers.clear();
    incoming.reset();
    if (listening >= 0) {
      ::close(listening);
      ::unlink(lock.socketPath().c_str());
    }
  }

  std::optional<std::string> listen() {
    const std::string& path = lock.socketPath();
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) {
      return errnoText("socket", errno);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1); // length checked by the claim
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(std::exchange(listening, -1));
      return errnoText("listen on " + path, error);
    }
    // The directory is already private; the socket's own mode is a second fence.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listening, 16) != 0) {
      const int error = errno;
      ::close(std::exchange(listening, -1));
      ::unlink(path.c_str());
      return errnoText("listen on " + path, error);
    }
    incoming = std::make_unique<QSocketNotifier>(listening, QSocketNotifier::Read);
    QObject::connect(incoming.get(), &QSocketNotifier::activated, incoming.get(),
                     [this] { accept(); });
    return std::nullopt;
  }

  void accept() {
    for (;;) {
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors, say: the socket stays readable, so pause rather than spin.
          log(errnoText("Hand-over connections paused for a second", errno));
          incoming->setEnabled(false);
          QTimer::singleShot(1000, incoming.get(), [this] { incoming->setEnabled(true); });
        }
        return;
      }
      if (peers.size() >= kMaxPeers) {
        ::close(fd);
        continue;
      }
      Peer& peer = peers.emplace_back(fd);
      const auto self = std::prev(peers.end());
      QObject::connect(&peer.deadline, &QTimer::timeout, &peer.deadline, [this, self] {
        drop(self, "Ignored a hand-over message that never ended");
      });
      QObject::connect(&peer.notifier, &QSocketNotifier::activated, &peer.notifier,
                       [this, self] { read(self); });
      peer.deadline.start(kMessageTimeoutMs);
    }
  }

  // Closing from inside the peer's own notifier or timer signal: the objects go once the signal
  // has returned.
  void close(std::list<Peer>::iterator peer) {
    peer->notifier.setEnabled(false);
    peer->deadline.stop();
    QTimer::singleShot(0, incoming.get(), [this, peer] { peers.erase(peer); });
  }

  void drop(std::list<Peer>::iterator peer, const std::string& why) {
    log(why);
    close(peer);
  }

  void read(std::list<Peer>::iterator peer) {
    char buffer[16384];
    for (;;) {
      const ssize_t count = ::recv(peer->fd, buffer, sizeof buffer, 0);
      if (count > 0) {
        peer->received.append(buffer, count);
        const qsizetype end = peer->received.indexOf('\n');
        if (end >= 0) {
          finish(peer, peer->received.first(end));
          return;
        }
        if (static_cast<std::size_t>(peer->received.size()) > cli::kMaxRequestMessageBytes) {
          drop(peer, "Ignored an oversized hand-over message");
          return;
        }
        continue;
      }
      if (count == 0) {
        if (peer->received.isEmpty()) {
          close(peer);
        } else {
          drop(peer, "Ignored a hand-over message cut off before its end");
        }
        return;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        drop(peer, errnoText("Ignored a hand-over connection that failed", errno));
      }
      return;
    }
  }

  void finish(std::list<Peer>::iterator peer, const QByteArray& line) {
    if (static_cast<std::size_t>(line.size()) > cli::kMaxRequestMessageBytes) {
      drop(peer, "Ignored an oversized hand-over message");
      return;
    }
    auto request = cli::DecodeRequest(line);
    if (!request) {
      drop(peer, "Ignored a hand-over message: " + request.error());
      return;
    }
    // Three bytes into an empty socket buffer: a non-blocking send takes them whole, unless the
    // sender has gone. A sender that gave up waiting (this copy was stopped, say) has told its
    // user the request failed, so it is not carried out behind their back.
    if (::send(peer->fd, "ok\n", 3, MSG_NOSIGNAL) != 3) {
      drop(peer, "Ignored a hand-over whose sender had given up");
      return;
    }
    close(peer);
    if (handler) {
      handler(*request);
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::Listen(PrimaryLock lock,
                                                                   Handler handler, Logger log) {
  auto impl = std::make_unique<Impl>(std::move(lock), std::move(handler),
                                     log ? std::move(log) : Logger(logToStandardError));
  if (auto problem = impl->listen()) {
    return std::unexpected(std::move(*problem));
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

} // namespace instance
