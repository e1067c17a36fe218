/*
 * Runs a program with --version under a time limit and returns what it wrote to standard output,
 * or the reason there is no usable answer. runVersionQuery spawns the program with its output on a
 * Pipe, then loops over cancellation, deadline, reading and a non-blocking wait. The loop ends
 * when the child exits, not when its output closes. The text comes back as printed; comparing it
 * with a version is left to the caller.
 */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/internal.h"

namespace update::detail {
namespace {

// A version line is a few bytes; a program that prints far more is not answering the question.
constexpr std::size_t kMaxAnswerBytes = 4096;

// Owns both descriptors. A closed end is set to -1, so closing one early and destroying the object
// later never closes the same number twice; copying is deleted for the same reason.
class Pipe {
public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
    } else {
      // Only our end: a grandchild holding the other open must not block the final read.
      ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeFd(fds_[0]); }
  void closeWrite() { closeFd(fds_[1]); }

private:
  static void closeFd(int& fd) {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  int fds_[2];
};

// For example, a program returning 3 gives "exit status 3".
std::string describeStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return std::string("signal: ") + ::strsignal(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

} // namespace

std::expected<std::string, std::string> runVersionQuery(const std::string& program, long timeoutMs,
                                                        const std::function<bool()>& cancelled) {
  Pipe output;
  if (!output.ok()) {
    return std::unexpected(errnoText("pipe", program, errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe's own descriptors are close-on-exec; dup2 clears that flag on the copy, so the
  // program inherits the pipe as its standard output alone.
  posix_spawn_file_actions_adddup2(&actions, output.write(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Its own process group, so that on time-out anything it started goes too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  const char* path = std::getenv("PATH");
  // This is the whole environment the program gets. An unset or empty PATH is replaced by the
  // system directories.
  std::string pathEntry = std::string("PATH=") + (path && *path ? path : "/usr/bin:/bin");
  // argv takes non-const pointers, so the strings are copied into buffers that live past the
  // spawn.
  std::string programCopy = program;
  std::string flag = "--version";
  char* argv[] = {programCopy.data(), flag.data(), nullptr};
  char* envp[] = {pathEntry.data(), nullptr};
  pid_t child = 0;
  const int spawnError = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) {
    return std::unexpected("could not run it: " + std::string(std::strerror(spawnError)));
  }
  // While this process held a write end, the read below could never see end of file.
  output.closeWrite();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string answer;
  bool open = true;
  int status = 0;
  std::optional<std::string> failure;
  while (true) {
    if (cancelled && cancelled()) {
      failure = kCancelledText;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = "it did not answer within " + std::to_string(timeoutMs / 1000) + " s";
      break;
    }
    if (open) {
      pollfd poller{output.read(), POLLIN, 0};
      // Capped at 100 ms so that cancellation and the child's exit are noticed soon: with 10000 ms
      // left it waits 100, with 40 left it waits 40.
      const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long>(left.count(), 100)));
      if (ready > 0) {
        char buffer[512];
        const ssize_t n = ::read(output.read(), buffer, sizeof buffer);
        if (n > 0) {
          answer.append(buffer, static_cast<std::size_t>(n));
          if (answer.size() > kMaxAnswerBytes) {
            failure = "it printed more than a version";
            break;
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The child may close its output and keep running. From then on the loop sleeps between
          // waits, because polling a hung-up pipe returns at once and would spin.
          open = false;
        }
      }
    } else {
      ::usleep(20'000);
    }
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      // Marks the child as reaped, so the kill below cannot hit a process that has since been
      // given the same id.
      child = 0;
      // Whatever it wrote before ending is still in the pipe.
      while (open) {
        char buffer[512];
        const ssize_t n = ::read(output.read(), buffer, sizeof buffer);
        if (n <= 0 || answer.size() > kMaxAnswerBytes) {
          break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      break;
    }
  }
  // Reached with a live child only after a failure. The group id equals the child's pid, so the
  // negative pid signals the whole group; the wait then leaves no zombie.
  if (child != 0) {
    ::kill(-child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // Checked before the status, which after the kill would report only SIGKILL and hide the real
  // cause.
  if (failure) {
    return std::unexpected(*failure);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(describeStatus(status));
  }
  return answer;
}

} // namespace update::detail
