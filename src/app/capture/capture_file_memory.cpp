/*
 * Remembers how the last capture should be read, together with the identity the capture file had
 * at that moment. A lookup takes the file's identity again and gives the facts out only if both
 * agree. One mutex covers identity and facts, so a reader cannot pair one capture's file with
 * another's facts.
 */
#include "app/capture/capture_file_memory.h"

#include <mutex>
#include <sys/stat.h>

#include "llm/model_server.h"

namespace app {
namespace {

// Which capture file the facts belong to: every capture replaces the file (a new inode) or
// rewrites it (a new modification time).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = 0;

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           size == other.size;
  }
};

std::optional<FileIdentity> captureFileIdentity() {
  struct stat info {};
  if (::stat(llm::kCaptureFileName, &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino, info.st_mtim, info.st_size};
}

struct Memory {
  std::mutex mutex;
  std::optional<FileIdentity> file;
  CaptureFileFacts facts;
};

Memory& memory() {
  static Memory instance;
  return instance;
}

} // namespace

void rememberCaptureFile(CaptureFileFacts facts) {
  Memory& kept = memory();
  const std::lock_guard lock(kept.mutex);
  // The new capture must already be in place when this is called, or the facts are tied to the
  // file before it.
  kept.file = captureFileIdentity();
  kept.facts = std::move(facts);
}

std::optional<CaptureFileFacts> captureFileFacts() {
  Memory& kept = memory();
  const std::lock_guard lock(kept.mutex);
  // The empty case is tested first: if the file was missing then and is missing now, the two empty
  // identities would compare equal.
  if (!kept.file || captureFileIdentity() != kept.file) {
    return std::nullopt;
  }
  return kept.facts;
}

} // namespace app
