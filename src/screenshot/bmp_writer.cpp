/*
 * Encodes pixel rows as uncompressed 24-bit BMP data, in memory or on disk. The size is checked
 * first, then come a 54-byte header and the rows from the bottom up, each supplied by a callback
 * that gets the row's index from the top and the place to write to. Disk output either truncates
 * the target or goes to a temporary sibling that is renamed over it after a clean close.
 * ReservedBmpFile splits that second way in two, so the sibling can be created long before its
 * bytes exist. Low-level helpers report errno values, which callers that know the path turn into
 * messages.
 */
#include "screenshot/capture.h"
#include "screenshot/capture_detail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace screenshot {
namespace {

using Step = BmpWriteError::Step;

constexpr std::size_t kHeaderSize = 14 + 40;
// Captures hold whatever was on the user's screen, so only the user may read them, whatever the
// umask says.
constexpr mode_t kCaptureMode = 0600;
// Rows are encoded into a buffer of about this size and written in one call each time it fills.
constexpr std::size_t kChunkBytes = 256 * 1024;

// Adding 3 and clearing the two low bits rounds up to a multiple of 4: width 5 gives 15 + 3 = 18,
// cut to 16, while width 4 gives 12 + 3 = 15, cut to 12. A negative width would wrap in the cast,
// so sizes are validated first.
std::size_t paddedRowSize(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

// Error texts in the form users of command-line tools know: "open PATH: permission denied".
std::string systemError(const char* operation, const std::string& path, int error) {
  std::string cause = std::strerror(error);
  if (!cause.empty()) {
    // tolower is defined only for unsigned char values and EOF, so a plain char that is negative
    // has to be converted first.
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
  }
  return std::string(operation) + " " + path + ": " + cause;
}

void putLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Shifting out the low byte first gives the same file on any host byte order and needs no
// alignment of `out`, which matters because the header's 32-bit fields start at offsets such as 2
// and 10.
void putLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// The 32-bit sizes hold only for dimensions that passed validateSize. For 5x2, a row takes 16
// bytes, so the image size is 32 and the file size 54 + 32 = 86.
std::array<std::uint8_t, kHeaderSize> bmpHeader(int width, int height) {
  std::array<std::uint8_t, kHeaderSize> header{};
  const auto imageSize =
      static_cast<std::uint32_t>(paddedRowSize(width) * static_cast<std::size_t>(height));
  // File header.
  header[0] = 'B';
  header[1] = 'M';
  putLe32(&header[2], static_cast<std::uint32_t>(kHeaderSize) + imageSize);
  putLe32(&header[10], static_cast<std::uint32_t>(kHeaderSize));
  // BITMAPINFOHEADER; a positive height means rows are stored bottom-up.
  putLe32(&header[14], 40);
  putLe32(&header[18], static_cast<std::uint32_t>(width));
  putLe32(&header[22], static_cast<std::uint32_t>(height));
  putLe16(&header[26], 1);  // planes
  putLe16(&header[28], 24); // bits per pixel
  putLe32(&header[30], 0);  // BI_RGB, uncompressed
  putLe32(&header[34], imageSize);
  return header; // resolution and palette fields stay 0
}

// Sole owner of a descriptor. It accepts a negative one, so the result of open can be wrapped at
// once and tested through get().
class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now so that a late write error (a full disk on a network file system) is reported.
  int close() {
    const int result = ::close(fd_);
    // Forgotten even when close reports an error; otherwise the destructor would close the number
    // again, by which time another thread may have been given it for a different file.
    fd_ = -1;
    return result;
  }

private:
  int fd_;
};

// 0 on success, otherwise the errno of the failed write.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  // write may take fewer bytes than offered, so the loop goes on with the rest until nothing is
  // left.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      // A write of zero bytes sets no errno and would repeat forever, so it is reported as an I/O
      // error.
      return EIO;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

std::optional<BmpWriteError> validateSize(int width, int height) {
  // The sign is tested before BmpFileSize is called, because that function casts to unsigned types
  // and a negative size would turn into a huge one.
  if (width <= 0 || height <= 0) {
    return BmpWriteError{Step::Encode,
                         "invalid image: " + std::to_string(width) + "x" + std::to_string(height)};
  }
  // The limit of 2147483647 bytes applies to the whole file, header included, which also keeps
  // both 32-bit size fields in bmpHeader from overflowing.
  if (BmpFileSize(width, height) > std::numeric_limits<std::int32_t>::max()) {
    return BmpWriteError{Step::Encode, "image too large for BMP"};
  }
  return std::nullopt;
}

// Writes the whole file to `file` and closes it; 0 or the errno of the failed step.
int encodeAndClose(FileDescriptor& file, int width, int height,
                   const detail::RowEncoder& encodeRow) {
  const auto header = bmpHeader(width, height);
  if (const int error = writeAll(file.get(), header.data(), header.size()); error != 0) {
    return error;
  }
  const std::size_t rowSize = paddedRowSize(width);
  // At width 1920 a row takes 5760 bytes, so 262144 / 5760 gives 45 rows per write. A row longer
  // than the chunk size would give 0, hence the minimum of one row.
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / rowSize);
  // Kept per thread: fresh pages cost more than the encoding on some virtual machines.
  thread_local std::vector<std::uint8_t> chunk;
  // The buffer only grows. After a larger picture on this thread it may hold more rows than
  // rowsPerChunk, and the flush test below goes by its real size.
  if (chunk.size() < rowsPerChunk * rowSize) {
    chunk.resize(rowsPerChunk * rowSize);
  }
  std::size_t filled = 0;
  for (int y = height - 1; y >= 0; --y) {
    std::uint8_t* row = chunk.data() + filled;
    encodeRow(y, row);
    // The buffer still holds bytes of earlier rows or pictures, which would end up in the file if
    // the padding were not cleared for each row.
    std::fill(row + static_cast<std::size_t>(width) * 3, row + rowSize, 0);
    filled += rowSize;
    // Flush when one more row would not fit, or after row 0, the top row and the last one written.
    if (filled + rowSize > chunk.size() || y == 0) {
      if (const int error = writeAll(file.get(), chunk.data(), filled); error != 0) {
        return error;
      }
      filled = 0;
    }
  }
  // A failed close counts as a failed write. On the earlier error returns the descriptor is still
  // open and its owner's destructor closes it.
  return file.close() == 0 ? 0 : errno;
}

// A fresh file beside `path` that nobody else can have opened: ".NAME.XXXXXX" in the same
// directory, so the final rename stays within one file system.
int createSiblingFile(const std::string& path, std::string& created) {
  const std::size_t slash = path.rfind('/');
  // The slash stays with the directory: "shots/a.bmp" gives "shots/" and "a.bmp", and so a sibling
  // like "shots/.a.bmp.k3Xq9Z". Without a slash the sibling lands in the working directory.
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'x');
    for (char& c : suffix) {
      // sizeof counts the terminating zero of the string, which must not be picked as a letter.
      c = kLetters[random() % (sizeof(kLetters) - 1)];
    }
    created = directory + "." + name + "." + suffix;
    const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kCaptureMode);
    // Only a name that is already taken is worth another attempt. Any other failure, such as a
    // missing directory, goes back at once with errno set for the caller's message.
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// The returned function refers to `image` instead of copying it, so it must not be used after the
// image is gone. It swaps the order and drops alpha: R 10, G 20, B 30, A 255 becomes 30, 20, 10.
detail::RowEncoder rgbaRows(const RgbaImage& image) {
  return [&image](int y, std::uint8_t* out) {
    const std::uint8_t* rgba = image.pixels.data() + static_cast<std::size_t>(y) *
                                                         static_cast<std::size_t>(image.width) * 4;
    for (int x = 0; x < image.width; ++x, rgba += 4, out += 3) {
      out[0] = rgba[2];
      out[1] = rgba[1];
      out[2] = rgba[0];
    }
  };
}

// Negative dimensions count as 0 here, so -1x5 with no pixels passes this comparison and is then
// refused by validateSize, as is 0x0.
std::optional<BmpWriteError> validateImage(const RgbaImage& image) {
  if (image.pixels.size() != static_cast<std::size_t>(std::max(image.width, 0)) *
                                 static_cast<std::size_t>(std::max(image.height, 0)) * 4) {
    return BmpWriteError{Step::Encode, "invalid image: " + std::to_string(image.width) + "x" +
                                           std::to_string(image.height)};
  }
  return validateSize(image.width, image.height);
}

} // namespace

namespace detail {

std::expected<void, BmpWriteError> WriteBmpRows(const std::string& path, int width, int height,
                                                const RowEncoder& encodeRow, BmpFileMode mode) {
  // Checked before anything is opened, so a bad size cannot empty an existing file.
  if (auto invalid = validateSize(width, height)) {
    return std::unexpected(*invalid);
  }
  if (mode == BmpFileMode::TruncateInPlace) {
    // The old contents are gone as soon as this succeeds; a later write error leaves a partial
    // file behind.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCaptureMode));
    if (file.get() < 0) {
      return std::unexpected(BmpWriteError{Step::CreateFile, systemError("open", path, errno)});
    }
    // An existing file keeps its old mode through O_CREAT; a picture of the screen must not stay
    // readable by others just because an older version left the file 0644. A file owned by
    // someone else cannot be changed and is written as it is.
    if (::fchmod(file.get(), kCaptureMode) != 0 && errno != EPERM) {
      return std::unexpected(BmpWriteError{Step::CreateFile, systemError("chmod", path, errno)});
    }
    if (const int error = encodeAndClose(file, width, height, encodeRow); error != 0) {
      return std::unexpected(BmpWriteError{Step::Encode, systemError("write", path, error)});
    }
    return {};
  }
  std::string temporary;
  FileDescriptor file(createSiblingFile(path, temporary));
  if (file.get() < 0) {
    return std::unexpected(BmpWriteError{Step::CreateFile, systemError("open", path, errno)});
  }
  // On success the file is already closed, so a late write error shows up here, before the rename
  // could put a damaged file in place of the old one.
  if (const int error = encodeAndClose(file, width, height, encodeRow); error != 0) {
    ::unlink(temporary.c_str());
    return std::unexpected(BmpWriteError{Step::Encode, systemError("write", path, error)});
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(BmpWriteError{Step::Encode, systemError("rename", path, error)});
  }
  return {};
}

std::expected<std::string, BmpWriteError> EncodeBmpRows(int width, int height,
                                                        const RowEncoder& encodeRow) {
  if (auto invalid = validateSize(width, height)) {
    return std::unexpected(*invalid);
  }
  const auto header = bmpHeader(width, height);
  const std::size_t rowSize = paddedRowSize(width);
  // Unlike encodeAndClose, nothing clears the padding after the encoder has run, so extra bytes
  // written beyond width * 3 would stay in the result.
  std::string bmp(BmpFileSize(width, height), '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(bmp.data());
  std::copy(header.begin(), header.end(), out);
  out += header.size();
  // Bottom-up; the padding bytes are already zero.
  for (int y = height - 1; y >= 0; --y, out += rowSize) {
    encodeRow(y, out);
  }
  return bmp;
}

} // namespace detail

std::expected<std::string, BmpWriteError> EncodeBmp(const RgbaImage& image) {
  if (auto invalid = validateImage(image)) {
    return std::unexpected(*invalid);
  }
  return detail::EncodeBmpRows(image.width, image.height, rgbaRows(image));
}

std::expected<ReservedBmpFile, BmpWriteError> ReservedBmpFile::Reserve(const std::string& path) {
  std::string temporary;
  const int fd = createSiblingFile(path, temporary);
  if (fd < 0) {
    return std::unexpected(BmpWriteError{Step::CreateFile, systemError("open", path, errno)});
  }
  return ReservedBmpFile(fd, std::move(temporary), path);
}

ReservedBmpFile::ReservedBmpFile(int fd, std::string temporary, std::string path)
    : fd_(fd), temporary_(std::move(temporary)), path_(std::move(path)) {}

// The source is left with -1, so its destructor neither closes the descriptor nor deletes the
// temporary file that now belongs to this object.
ReservedBmpFile::ReservedBmpFile(ReservedBmpFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temporary_(std::move(other.temporary_)),
      path_(std::move(other.path_)) {}

ReservedBmpFile& ReservedBmpFile::operator=(ReservedBmpFile&& other) noexcept {
  if (this != &other) {
    // A reservation this object still held is given up, with its temporary file, before the other
    // one is taken over.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    temporary_ = std::move(other.temporary_);
    path_ = std::move(other.path_);
  }
  return *this;
}

ReservedBmpFile::~ReservedBmpFile() {
  discard();
}

void ReservedBmpFile::discard() {
  // A descriptor of 0 or more is the sign that an unfilled temporary file is still owned; after a
  // move or a fill there is nothing to remove.
  if (fd_ >= 0) {
    ::close(std::exchange(fd_, -1));
    ::unlink(temporary_.c_str());
  }
}

std::expected<void, BmpWriteError> ReservedBmpFile::fill(std::string_view bmp) {
  if (fd_ < 0) {
    return std::unexpected(BmpWriteError{Step::Encode, "write " + path_ + ": already written"});
  }
  // Ownership leaves the object before the first write. From here discard() does nothing, so each
  // failure below must delete the temporary file itself, and a second call is refused even if this
  // one fails.
  FileDescriptor file(std::exchange(fd_, -1));
  int error = writeAll(file.get(), reinterpret_cast<const std::uint8_t*>(bmp.data()), bmp.size());
  if (error == 0 && file.close() != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary_.c_str());
    return std::unexpected(BmpWriteError{Step::Encode, systemError("write", path_, error)});
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = errno;
    ::unlink(temporary_.c_str());
    return std::unexpected(BmpWriteError{Step::Encode, systemError("rename", path_, error)});
  }
  return {};
}

// For 1920x1080 this is 54 + 5760 * 1080 = 6220854. Both dimensions must be non-negative.
std::uint64_t BmpFileSize(int width, int height) {
  return kHeaderSize +
         static_cast<std::uint64_t>(paddedRowSize(width)) * static_cast<std::uint64_t>(height);
}

std::expected<void, BmpWriteError> WriteBmpFile(const std::string& path, const RgbaImage& image) {
  if (auto invalid = validateImage(image)) {
    return std::unexpected(*invalid);
  }
  return detail::WriteBmpRows(path, image.width, image.height, rgbaRows(image),
                              BmpFileMode::TruncateInPlace);
}

std::expected<void, BmpWriteError> WriteBmpFileAtomically(const std::string& path,
                                                          const RgbaImage& image) {
  if (auto invalid = validateImage(image)) {
    return std::unexpected(*invalid);
  }
  return detail::WriteBmpRows(path, image.width, image.height, rgbaRows(image),
                              BmpFileMode::ReplaceAtomically);
}

} // namespace screenshot
