#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "update/internal.h"
#include "update/updater.h"

extern char** environ;

namespace update {

bool CanUpdate(const UpdateOptions& options) {
  const auto executable = detail::executablePath(options);
  if (!executable) {
    return false;
  }
  std::string directory = std::filesystem::path(*executable).parent_path().string();
  if (directory.empty()) {
    directory = ".";
  }
  struct stat file {};
  struct stat folder {};
  if (::stat(executable->c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
      ::stat(directory.c_str(), &folder) != 0) {
    return false;
  }
  // The backup reads the executable; the backup and the rename write its directory (a
  // read-only file system answers EROFS here too).
  if (::faccessat(AT_FDCWD, executable->c_str(), R_OK, AT_EACCESS) != 0 ||
      ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  // In a sticky directory only the owner of a file (or of the directory) may replace it.
  const uid_t me = ::geteuid();
  if ((folder.st_mode & S_ISVTX) && me != 0 && file.st_uid != me && folder.st_uid != me) {
    return false;
  }
  return true;
}

std::optional<std::string> RestartApplication(const UpdateOptions& options) {
  const auto executable = detail::executablePath(options);
  if (!executable) {
    return executable.error();
  }
  const std::string backup = *executable + ".backup";
  struct stat info {};
  const bool confirming = ::lstat(backup.c_str(), &info) == 0;
  // Puts the previous version back; this process, still running the old image, carries on.
  const auto rollBack = [&](const std::string& cause) -> std::optional<std::string> {
    if (std::rename(backup.c_str(), executable->c_str()) != 0) {
      return "the new version did not start (" + cause +
             ") and the previous version could not "
             "be put back: " +
             detail::errnoText("rename", backup, errno);
    }
    return "the new version did not start (" + cause + "); the previous version was put back";
  };

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = *executable;
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  const int spawnError = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    if (confirming) {
      return rollBack(std::strerror(spawnError));
    }
    return "failed to restart: " + std::string(std::strerror(spawnError));
  }

  // The new program removes the backup once its window is up; until then this process keeps
  // running, so a program that cannot start is replaced by the one that still can.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.restartConfirmTimeoutMs);
  while (confirming) {
    if (::lstat(backup.c_str(), &info) != 0) {
      break;
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (::lstat(backup.c_str(), &info) != 0) {
        break; // confirmed, then ended on its own
      }
      return rollBack(WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : std::string("signal: ") + ::strsignal(WTERMSIG(status)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return rollBack("it did not confirm its start within " +
                      std::to_string(options.restartConfirmTimeoutMs / 1000) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fflush(nullptr);
  // _exit, not exit: this runs on a background task while the UI thread is still live, and
  // tearing down static objects under it could crash the process instead of ending it.
  ::_exit(0);
}

void RemoveUpdateBackup(const UpdateOptions& options) {
  const auto executable = detail::executablePath(options);
  if (executable) {
    ::unlink((*executable + ".backup").c_str());
  }
}

} // namespace update
