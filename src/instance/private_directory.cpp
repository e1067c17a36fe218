#include "instance/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace instance {
namespace {

// The directory at `path`, made if missing; refused when it is a link, someone else's, or open
// to others, since whoever can write there could stand in for the running copy.
std::expected<std::string, std::string> ownedDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("mkdir " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected("stat " + path + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(path + " is not a directory of this user");
  }
  if ((info.st_mode & 077) != 0) {
    return std::unexpected(path + " is open to other users");
  }
  return path;
}

} // namespace

std::expected<std::string, std::string> PrivateDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()) {
      return ownedDirectory(std::string(runtime) + "/tarnwhistle");
    }
  }
  return ownedDirectory("/tmp/tarnwhistle-" + std::to_string(::geteuid()));
}

} // namespace instance
