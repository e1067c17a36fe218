#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "update/internal.h"
#include "update/sha256_stream.h"
#include "update/updater.h"

namespace update {
namespace detail {

std::string errnoText(std::string_view op, const std::string& path, int error) {
  return std::string(op) + " " + path + ": " + std::strerror(error);
}

std::string randomNumber() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(generator() % 10'000'000'000ULL);
}

std::expected<std::string, std::string> executablePath(const UpdateOptions& options) {
  if (!options.executablePath.empty()) {
    return options.executablePath;
  }
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) {
    return std::unexpected(errnoText("readlink", "/proc/self/exe", errno));
  }
  if (static_cast<std::size_t>(length) == path.size()) {
    return std::unexpected(std::string("readlink /proc/self/exe: path too long"));
  }
  path.resize(static_cast<std::size_t>(length));
  // Once an update has renamed a new file over it, the kernel reports the running image as
  // deleted; the path is still where the (new) executable stands.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

CopyResult copyBytes(const std::string& src, const std::string& dst, CopyMode mode) {
  CopyResult result;
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    result.error = errnoText("open", src, errno);
    return result;
  }
  struct stat info {};
  if (::fstat(in, &info) != 0) {
    result.error = errnoText("stat", src, errno);
    ::close(in);
    return result;
  }
  // O_NOFOLLOW: a link planted at the destination's name must not send the bytes elsewhere.
  const bool exclusive = mode == CopyMode::ExclusivePrivate;
  const mode_t permissions = exclusive ? 0600 : (info.st_mode & 0777);
  const int out = ::open(
      dst.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC),
      permissions);
  if (out < 0) {
    result.error = errnoText("open", dst, errno);
    ::close(in);
    return result;
  }
  result.destinationOpened = true;
  auto hash = Sha256Stream::Start();
  if (!hash) {
    result.error = hash.error();
  }
  // A file that already stood there keeps its own mode unless it is set again.
  if (!result.error && !exclusive && ::fchmod(out, permissions) != 0) {
    result.error = errnoText("chmod", dst, errno);
  }
  char buffer[65536];
  while (!result.error) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno != EINTR) {
        result.error = errnoText("read", src, errno);
      }
      continue;
    }
    hash->Add(buffer, static_cast<std::size_t>(n));
    for (ssize_t done = 0; done < n && !result.error;) {
      const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (written < 0) {
        if (errno != EINTR) {
          result.error = errnoText("write", dst, errno);
        }
        continue;
      }
      done += written;
    }
  }
  if (!result.error && ::fsync(out) != 0) {
    result.error = errnoText("fsync", dst, errno);
  }
  ::close(in);
  if (::close(out) != 0 && !result.error) {
    result.error = errnoText("close", dst, errno);
  }
  if (!result.error) {
    result.sha256 = hash->Finish();
  }
  return result;
}

} // namespace detail

std::optional<std::string> copyFile(const std::string& src, const std::string& dst) {
  return detail::copyBytes(src, dst, detail::CopyMode::KeepSourcePermissions).error;
}

std::optional<std::string> replaceExecutable(const std::string& oldPath, const std::string& newPath,
                                             const platform::RenameFunction& rename) {
  const auto doRename = [&](const std::string& from, const std::string& to) {
    return rename ? rename(from.c_str(), to.c_str()) : std::rename(from.c_str(), to.c_str());
  };
  if (doRename(oldPath, newPath) != 0) {
    const int error = errno;
    // The failed rename changed nothing; putting the backup back also clears it away. Its own
    // failure would leave the original in place, so it is not reported.
    doRename(newPath + ".backup", newPath);
    return "failed to install update: rename " + oldPath + " " + newPath + ": " +
           std::strerror(error);
  }
  return std::nullopt;
}

} // namespace update
