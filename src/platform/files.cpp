#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string errnoText(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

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

} // namespace

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(errnoText("open", path, errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected("read " + path + ": not a regular file");
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      return std::unexpected(errnoText("read", path, error));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

std::optional<std::string> CreateDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) {
    return std::nullopt;
  }
  std::string prefix;
  for (const auto& part : std::filesystem::path(path)) {
    prefix = prefix.empty() ? part.string() : (std::filesystem::path(prefix) / part).string();
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoText("mkdir", prefix, errno);
    }
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "mkdir " + path + ": not a directory";
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> writeWithMode(const std::string& path, const std::string& content,
                                         mode_t mode, const RenameFunction& rename) {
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
  if (::fchmod(fd, mode) != 0) {
    return fail("chmod");
  }
  if (!writeAll(fd, content) || ::fsync(fd) != 0) {
    return fail("write");
  }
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

} // namespace

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& content,
                                               mode_t newFileMode, const RenameFunction& rename) {
  mode_t mode = newFileMode;
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = newFileMode & ~mask;
  } else {
    mode = existing.st_mode & 07777;
  }
  return writeWithMode(path, content, mode, rename);
}

std::optional<std::string> WritePrivateFileAtomically(const std::string& path,
                                                      const std::string& content,
                                                      const RenameFunction& rename) {
  return writeWithMode(path, content, 0600, rename);
}

} // namespace platform
