/*
 * Decides whether this process becomes the running copy or passes its request to the one already
 * running. ClaimOrHandOff tries for an exclusive file lock: the winner clears away a stale socket
 * file and gets a PrimaryLock, which holds the lock until destroyed. A loser goes through handOff,
 * which repeats deliver until the running copy answers "ok" or patience runs out. The lock alone
 * settles who is the running copy; the socket only carries requests, and its file is removed here
 * only with the lock held.
 */
#include "cli/request_message.h"
#include "instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace instance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "/instance.lock";
constexpr const char* kSocketName = "/instance.socket";
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

std::string errnoText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // With fd_ at -1 the destructor closes nothing, so the caller now owns the descriptor.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

void setTimeout(int fd, int option, Clock::duration left) {
  // A zero time-out means waiting without limit, so a deadline already passed is raised to 1000
  // microseconds. With 2.5 seconds left, the value becomes 2 seconds and 500000 microseconds.
  const auto micros = std::max<long long>(
      1000, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  timeval value{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

enum class Delivery { Confirmed, NoListener, NoConfirmation };

// One attempt to give `message` to whoever listens at `path`.
Delivery deliver(const std::string& path, const QByteArray& message, Clock::time_point deadline) {
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return Delivery::NoListener;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminating NUL; ClaimOrHandOff has already refused any path that would
  // not fit with it.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Before connecting: a running copy that is stopped or frozen stops accepting, and once its
  // queue is full a connect without a time-out waits for it for good.
  setTimeout(socket.get(), SO_SNDTIMEO, deadline - Clock::now());
  setTimeout(socket.get(), SO_RCVTIMEO, deadline - Clock::now());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // These errors count as a listener that did not take the connection in time; others, such as a
    // missing socket file or a refused connection, count as nobody listening.
    return errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT ? Delivery::NoConfirmation
                                                                         : Delivery::NoListener;
  }
  const QByteArray line = message + '\n';
  for (qsizetype sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process. A partial send goes on from the first unsent byte.
    const ssize_t written = ::send(socket.get(), line.constData() + sent,
                                   static_cast<std::size_t>(line.size() - sent), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return Delivery::NoConfirmation;
    }
    sent += written;
  }
  char reply[3] = {};
  std::size_t received = 0;
  // A stream may deliver the three bytes in pieces, so reading goes on until all have come, the
  // peer closes or the time-out strikes.
  while (received < sizeof reply) {
    const ssize_t count = ::recv(socket.get(), reply + received, sizeof reply - received, 0);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    received += static_cast<std::size_t>(count);
  }
  return received == sizeof reply && std::memcmp(reply, "ok\n", 3) == 0 ? Delivery::Confirmed
                                                                        : Delivery::NoConfirmation;
}

Claim handOff(const std::string& socketPath, const cli::Request& request,
              std::chrono::milliseconds patience) {
  const QByteArray message = cli::EncodeRequest(request);
  const auto deadline = Clock::now() + patience;
  Delivery last = Delivery::NoListener;
  // Runs once even with no patience. Retrying covers the time when the other copy holds the lock
  // but does not listen yet.
  do {
    last = deliver(socketPath, message, deadline);
    if (last == Delivery::Confirmed) {
      return HandedOff{};
    }
    std::this_thread::sleep_for(kRetryInterval);
  } while (Clock::now() < deadline);
  return Unavailable{last == Delivery::NoListener
                         ? "the running copy does not listen on " + socketPath
                         : "the running copy did not confirm the request",
                     true};
}

} // namespace

PrimaryLock::PrimaryLock(int lockFd, std::string socketPath)
    : lockFd_(lockFd), socketPath_(std::move(socketPath)) {}

// Closing the descriptor gives up the lock. The socket file is not touched here; one left behind
// is removed by the next copy that gets the lock.
PrimaryLock::~PrimaryLock() {
  if (lockFd_ >= 0) {
    ::close(lockFd_);
  }
}

PrimaryLock::PrimaryLock(PrimaryLock&& other) noexcept
    : lockFd_(std::exchange(other.lockFd_, -1)), socketPath_(std::move(other.socketPath_)) {}

Claim ClaimOrHandOff(const std::string& directory, const cli::Request& request,
                     std::chrono::milliseconds patience) {
  const std::string socketPath = directory + kSocketName;
  if (socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
    return Unavailable{"socket path too long: " + socketPath};
  }
  const std::string lockPath = directory + kLockName;
  Descriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return Unavailable{errnoText("open " + lockPath, errno)};
  }
  // The kernel drops the lock with the process, however it ends: holding it is being the
  // running copy.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return handOff(socketPath, request, patience);
    }
    return Unavailable{errnoText("lock " + lockPath, errno)};
  }

  struct stat info {};
  if (::lstat(socketPath.c_str(), &info) == 0) {
    // lstat examines a symbolic link itself, so a link to a socket is refused too.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
      return Unavailable{socketPath + " exists and is not a socket of this program"};
    }
    // Left by a copy that ended without cleaning up: nobody holds the lock, so nobody serves it.
    if (::unlink(socketPath.c_str()) != 0) {
      return Unavailable{errnoText("remove stale " + socketPath, errno)};
    }
  }
  // Without release() the local Descriptor would close the file on return and drop the lock just
  // taken.
  return PrimaryLock(lock.release(), socketPath);
}

} // namespace instance
