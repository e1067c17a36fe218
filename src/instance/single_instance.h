#pragma once

// One running copy per user: the first start holds a lock in a private runtime directory and
// listens on a local socket there; later starts hand their request over that socket and exit.
// A copy that crashed leaves its socket file behind but not its lock, so the next start knows
// the socket is stale and takes its place.

#include "cli/command_line.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace instance {

using Logger = std::function<void(const std::string& line)>;

// $XDG_RUNTIME_DIR/tarnwhistle, or /tmp/tarnwhistle-UID without a usable runtime directory:
// created mode 0700 and refused unless it is a real directory that only this user can enter.
std::expected<std::string, std::string> PrivateDirectory();

// This start is the running copy: holds the lock until destroyed or passed to Server::Listen.
class PrimaryLock {
public:
  PrimaryLock(int lockFd, std::string socketPath);
  ~PrimaryLock();
  PrimaryLock(PrimaryLock&& other) noexcept;
  PrimaryLock& operator=(PrimaryLock&&) = delete;
  PrimaryLock(const PrimaryLock&) = delete;
  PrimaryLock& operator=(const PrimaryLock&) = delete;

  const std::string& socketPath() const { return socketPath_; }

private:
  int lockFd_;
  std::string socketPath_;
};

struct HandedOff {};
// Another copy holds the lock but did not take the request in time, or the channel cannot be
// set up safely; `reason` says which.
struct Unavailable {
  std::string reason;
  bool otherCopyRunning = false;
};

using Claim = std::variant<PrimaryLock, HandedOff, Unavailable>;

// Needs no Qt application object, so main() can call it before connecting to the display.
// A second start keeps trying to hand `request` over for up to `patience` (the first copy may
// still be starting) and counts it as handed only when the running copy confirms it.
Claim ClaimOrHandOff(const std::string& directory, const cli::Request& request,
                     std::chrono::milliseconds patience = std::chrono::seconds(5));

// The running copy's end: accepts requests from later starts on the Qt event loop of the thread
// that calls Listen. Messages that are malformed, too large or never finished are dropped with a
// log line. Removes its socket file when destroyed.
class Server {
public:
  using Handler = std::function<void(const cli::Request&)>;

  static std::expected<std::unique_ptr<Server>, std::string>
  Listen(PrimaryLock lock, Handler handler, Logger log = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  struct Impl;

private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace instance

namespace instance {

// What main() does with a parsed request before the application object exists.
struct Startup {
  // Set when this process should end now with this status: 0 when the running copy took the
  // request, 1 when one runs but would not take it (the message is on standard error).
  std::optional<int> exitStatus;
  // Set when this process is the running copy; pass it to Server::Listen once the event loop
  // exists.
  std::optional<PrimaryLock> lock;
  // Why this copy runs without the channel, for the log; empty otherwise.
  std::string note;
};

Startup StartOrHandOff(const cli::Request& request,
                       std::chrono::milliseconds patience = std::chrono::seconds(5));

} // namespace instance
