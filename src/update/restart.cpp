#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = *executable;
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  // A failure to start is not reported: this process ends either way, as the user was told.
  posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  std::fflush(nullptr);
  // _exit, not exit: this runs on a background task while the UI thread is still live, and
  // tearing down static objects under it could crash the process instead of ending it.
  ::_exit(0);
}

} // namespace update
