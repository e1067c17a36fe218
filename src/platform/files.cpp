/*
 * Reads regular files under a size limit, creates directory chains, and replaces files whole
 * through a temporary file and a rename. ReadWholeFile is the bounded read with the limit lifted.
 * Both writers end in writeWithMode and differ in what they settle first: one resolves symbolic
 * links and takes the mode from the existing file or the umask, the other passes its path on as
 * given with a fixed mode. Most failure texts are built from errno, which has to be taken before a
 * cleanup call can change it.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string errnoText(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// write(2) may take only part of the data, so each round goes on from the first unwritten byte: if
// 4 of 10 bytes were taken, the next call offers 6 from offset 4. Empty content succeeds without a
// call. On false, errno still holds the reason for the caller.
bool writeAll(int fd, const std::string& content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// The path a chain of symbolic links ends at; the end need not exist yet (a dangling link makes
// a new file where it points). Gives up on a loop the way the kernel does.
std::expected<std::string, std::string> followLinks(const std::string& path) {
  // The last pass has to find something that is not a link, so a chain of 39 links still resolves
  // and one of 40 gives ELOOP.
  constexpr int kMaxLinks = 40;
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat info {};
    // A failed lstat ends the walk too, which is how the missing end of a dangling link is
    // returned as the path to create.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current.string();
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      return std::unexpected(errnoText("readlink", current.string(), errno));
    }
    // readlink adds no terminating zero; its return value is the only mark of where the target
    // ends.
    target.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(target);
    // A relative target counts from the link's own directory: /etc/app/conf pointing at
    // ../shared/conf becomes /etc/app/../shared/conf.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(errnoText("open", path, ELOOP));
}

} // namespace

std::expected<std::string, ReadFailure> ReadRegularFile(const std::string& path,
                                                        std::int64_t maxBytes) {
  using Kind = ReadFailure::Kind;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    return std::unexpected(ReadFailure{error == ENOENT ? Kind::Missing : Kind::Failed,
                                       errnoText("open", path, error), 0});
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        ReadFailure{Kind::NotRegular, "read " + path + ": not a regular file", 0});
  }
  const auto tooLarge = [&](std::int64_t size) {
    return ReadFailure{Kind::TooLarge,
                       "read " + path + ": " + std::to_string(size) + " bytes, more than the " +
                           std::to_string(maxBytes) + " allowed",
                       size};
  };
  if (info.st_size > maxBytes) {
    return std::unexpected(tooLarge(info.st_size));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected(ReadFailure{error == ENOENT ? Kind::Missing : Kind::Failed,
                                       errnoText("open", path, error), 0});
  }
  // The path may have come to name another file between stat and open, so type and size are
  // checked again on the descriptor, which stays with one file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(
        ReadFailure{Kind::NotRegular, "read " + path + ": not a regular file", 0});
  }
  if (info.st_size > maxBytes) {
    ::close(fd);
    return std::unexpected(tooLarge(info.st_size));
  }
  // One byte past the limit tells a file that grew since the look from one that fits exactly.
  std::string content;
  // The size is only a first guess: files under /proc can report 0 and still have content, so the
  // loop reads on to the end of the file.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (static_cast<std::int64_t>(content.size()) <= maxBytes) {
    const std::int64_t room = maxBytes - static_cast<std::int64_t>(content.size());
    // With maxBytes 100 and 40 bytes held, room is 60 and 61 bytes are asked for; with plenty of
    // room the minimum is 65535 and the whole buffer is used. Adding the 1 after the minimum keeps
    // it from overflowing when maxBytes is the largest int64.
    const auto chunk =
        static_cast<std::size_t>(std::min<std::int64_t>(room, sizeof buffer - 1)) + 1;
    const ssize_t n = ::read(fd, buffer, chunk);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return std::unexpected(ReadFailure{Kind::Failed, errnoText("read", path, error), 0});
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (static_cast<std::int64_t>(content.size()) > maxBytes) {
    return std::unexpected(tooLarge(static_cast<std::int64_t>(content.size())));
  }
  return content;
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  auto content = ReadRegularFile(path, std::numeric_limits<std::int64_t>::max());
  if (!content) {
    return std::unexpected(std::move(content.error().text));
  }
  return std::move(*content);
}

std::optional<std::string> CreateDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return std::nullopt;
  }
  std::string prefix;
  for (const auto& part : std::filesystem::path(path)) {
    // For a/b/c this makes a, then a/b, then a/b/c. An absolute path starts with "/", where mkdir
    // fails with EEXIST and the loop goes on.
    prefix = prefix.empty() ? part.string() : (std::filesystem::path(prefix) / part).string();
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoText("mkdir", prefix, errno);
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the end of the path is
  // checked here. stat follows links, so a link to a directory is accepted.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "mkdir " + path + ": not a directory";
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> writeWithMode(const std::string& path, const std::string& content,
                                         mode_t mode, const RenameFunction& rename) {
  // The same directory means the same file system in the ordinary case, and rename cannot cross
  // from one to another.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return errnoText("open", path, errno);
  }
  const auto fail = [&](std::string_view what) {
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return errnoText(what, path, error);
  };
  // mkostemp creates the file with mode 0600. fchmod ignores the umask, so the file gets exactly
  // `mode`, before any content is in it.
  if (::fchmod(fd, mode) != 0) {
    return fail("chmod");
  }
  // The sync comes before the rename so that the new name is not given to data that has yet to
  // reach the disk.
  if (!writeAll(fd, content) || ::fsync(fd) != 0) {
    return fail("write");
  }
  // close can report a late write error. `fail` is not used from here on because it would close
  // the descriptor a second time, when its number may already belong to another thread's file.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return errnoText("write", path, error);
  }
  const int renamed =
      rename ? rename(temporary.c_str(), path.c_str()) : ::rename(temporary.c_str(), path.c_str());
  if (renamed != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return errnoText("rename", path, error);
  }
  return std::nullopt;
}

// The process's file-creation mask, read without changing it: umask(2) can only be read by
// setting it, which would briefly loosen the mask for every other thread creating files.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // For "Umask:\t0022" the rest is "\t0022"; stoul skips the tab and reads the digits as
      // octal.
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 022;
}

} // namespace

std::optional<std::string> WriteFileAtomically(const std::string& linkOrPath,
                                               const std::string& content, mode_t newFileMode,
                                               const RenameFunction& rename) {
  const auto path = followLinks(linkOrPath);
  if (!path) {
    return path.error();
  }
  struct stat existing {};
  // An existing file of mode 0640 gives 0640 again; a new one asked for as 0666 under umask 022
  // gets 0644. The mask is applied by hand because fchmod in writeWithMode does not do it.
  const mode_t mode = ::stat(path->c_str(), &existing) == 0 ? existing.st_mode & 07777
                                                            : newFileMode & ~currentUmask();
  return writeWithMode(*path, content, mode, rename);
}

std::optional<std::string> WritePrivateFileAtomically(const std::string& path,
                                                      const std::string& content,
                                                      const RenameFunction& rename) {
  return writeWithMode(path, content, 0600, rename);
}

} // namespace platform
