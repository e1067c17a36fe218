
/*
 * Streams an HTTP body to disk and hashes it on the way, so the returned size and SHA-256 describe
 * exactly the bytes that were written. streamToFile hands callbacks to a platform request: the
 * status decides whether the file is created, then each chunk is checked, written, hashed and
 * counted. The callbacks share the file, the running totals and a failure slot with the code that
 * follows the request. After a failure a partial file stays on disk for the caller to remove.
 */
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "platform/http.h"
#include "update/internal.h"
#include "update/sha256_stream.h"
#include "update/updater.h"

namespace update {
namespace detail {
namespace {

constexpr long kChunkBytes = 32768;

// An open file descriptor that is closed on every path.
class FileHandle {
public:
  FileHandle() = default;
  ~FileHandle() { reset(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Call this only while nothing is open: the assignment would drop an earlier descriptor without
  // closing it. On false, errno still holds the cause.
  bool open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
  }
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes now and reports whether the last writes reached the file.
  bool close() {
    // The member is cleared first, so the destructor cannot close the same number again, even when
    // this close fails.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

private:
  int fd_ = -1;
};

// write may take fewer bytes than asked: if 20000 of 32768 are accepted, the next pass sends the
// remaining 12768. EINTR means nothing was taken, so the same range is tried again.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

std::expected<StreamedFile, StreamFailure>
streamToFile(const std::string& url, const std::string& filepath, std::int64_t totalSize,
             const ProgressCallback& progress, const UpdateOptions& options, std::int64_t byteLimit,
             const std::function<bool()>& keepGoing) {
  auto hash = Sha256Stream::Start();
  if (!hash) {
    return std::unexpected(StreamFailure{hash.error(), false});
  }
  FileHandle file;
  StreamedFile streamed;
  // The callbacks can only answer true or false, so they leave their reason here.
  std::optional<StreamFailure> failure;

  auto openFile = [&] {
    if (!file.open(filepath)) {
      failure = StreamFailure{errnoText("open", filepath, errno), false};
      return false;
    }
    return true;
  };

  platform::HttpRequest request;
  request.url = url;
  // A slow link is fine as long as bytes keep arriving; a stall is not, and nothing takes
  // longer than the ceiling.
  request.timeoutMs = options.downloadCeilingMs;
  request.lowSpeedBytesPerSecond = options.stallBytesPerSecond;
  request.lowSpeedSeconds = options.stallSeconds;
  if (keepGoing) {
    request.keepGoing = [&] {
      if (keepGoing()) {
        return true;
      }
      failure = StreamFailure{kCancelledText, false};
      return false;
    };
  }
  request.httpsOnly = true;
  request.followRedirects = true;
  request.caFile = options.caFile;
  request.chunkBytes = kChunkBytes;
  // The file is created only for a 200 answer, so an error page never lands on disk.
  request.onResponseStart = [&](long status) { return status == 200 && openFile(); };
  request.onBodyChunk = [&](std::string_view chunk) {
    if (keepGoing && !keepGoing()) {
      failure = StreamFailure{kCancelledText, false};
      return false;
    }
    const auto size = static_cast<std::int64_t>(chunk.size());
    // A total equal to the limit passes: with a limit of 1000 and 900 bytes received, a chunk of
    // 100 is accepted and one of 101 refused. A negative limit switches the check off.
    if (byteLimit >= 0 && streamed.bytes + size > byteLimit) {
      failure = StreamFailure{"the download is larger than the " + std::to_string(byteLimit) +
                                  " bytes the signed manifest lists",
                              true};
      return false;
    }
    if (!writeAll(file.fd(), chunk.data(), chunk.size())) {
      failure = StreamFailure{errnoText("write", filepath, errno), false};
      return false;
    }
    hash->Add(chunk.data(), chunk.size());
    streamed.bytes += size;
    // Without a known size there is no percentage, and no division by zero. 50 of 200 bytes
    // reports 25.
    if (progress && totalSize > 0) {
      progress(streamed.bytes * 100 / totalSize);
    }
    return true;
  };

  const auto response = platform::PerformHttpRequest(request);
  // Checked before the response, because a callback's own reason says more than the transfer's
  // report of being stopped. A status other than 200 records nothing here and is handled below.
  if (failure) {
    return std::unexpected(*failure);
  }
  if (!response) {
    return std::unexpected(StreamFailure{response.error(), false});
  }
  if (response->status != 200) {
    return std::unexpected(
        StreamFailure{"download failed with status " + std::to_string(response->status), false});
  }
  // An empty body never opened the file.
  if (!file.isOpen() && !openFile()) {
    return std::unexpected(*failure);
  }
  if (!file.close()) {
    return std::unexpected(StreamFailure{errnoText("close", filepath, errno), false});
  }
  streamed.sha256 = hash->Finish();
  return streamed;
}

} // namespace detail

// Runs without a size ceiling or cancellation and drops the digest, so the result is unverified.
std::optional<std::string> downloadFile(const std::string& url, const std::string& filepath,
                                        std::int64_t totalSize, const ProgressCallback& progress,
                                        const UpdateOptions& options) {
  auto streamed = detail::streamToFile(url, filepath, totalSize, progress, options, -1);
  if (!streamed) {
    return streamed.error().text;
  }
  return std::nullopt;
}

} // namespace update
