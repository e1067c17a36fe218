#include "screenshot/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace screenshot {
namespace {

constexpr std::size_t kHeaderSize = 14 + 40;
// Rows are encoded into a buffer of about this size and written in one call each time it fills.
constexpr std::size_t kChunkBytes = 256 * 1024;

std::size_t paddedRowSize(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

// Error texts in the form users of command-line tools know: "open PATH: permission denied".
std::string systemError(const char* operation, const std::string& path, int error) {
  std::string cause = std::strerror(error);
  if (!cause.empty()) {
    cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
  }
  return std::string(operation) + " " + path + ": " + cause;
}

void putLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::array<std::uint8_t, kHeaderSize> bmpHeader(int width, int height) {
  std::array<std::uint8_t, kHeaderSize> header{};
  const auto imageSize = static_cast<std::uint32_t>(paddedRowSize(width) * static_cast<std::size_t>(height));
  // File header.
  header[0] = 'B';
  header[1] = 'M';
  putLe32(&header[2], static_cast<std::uint32_t>(kHeaderSize) + imageSize);
  putLe32(&header[10], static_cast<std::uint32_t>(kHeaderSize));
  // BITMAPINFOHEADER; a positive height means rows are stored bottom-up.
  putLe32(&header[14], 40);
  putLe32(&header[18], static_cast<std::uint32_t>(width));
  putLe32(&header[22], static_cast<std::uint32_t>(height));
  putLe16(&header[26], 1);   // planes
  putLe16(&header[28], 24);  // bits per pixel
  putLe32(&header[30], 0);   // BI_RGB, uncompressed
  putLe32(&header[34], imageSize);
  return header;  // resolution and palette fields stay 0
}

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
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// 0 on success, otherwise the errno of the failed write.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return EIO;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

void encodeRow(const std::uint8_t* rgba, int width, std::uint8_t* out, std::size_t rowSize) {
  for (int x = 0; x < width; ++x, rgba += 4, out += 3) {
    out[0] = rgba[2];
    out[1] = rgba[1];
    out[2] = rgba[0];
  }
  for (std::size_t i = static_cast<std::size_t>(width) * 3; i < rowSize; ++i, ++out) {
    *out = 0;
  }
}

}  // namespace

std::uint64_t BmpFileSize(int width, int height) {
  return kHeaderSize + static_cast<std::uint64_t>(paddedRowSize(width)) *
                           static_cast<std::uint64_t>(height);
}

std::expected<void, BmpWriteError> WriteBmpFile(const std::string& path, const RgbaImage& image) {
  using Step = BmpWriteError::Step;
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return std::unexpected(BmpWriteError{Step::Encode, "invalid image: " +
                                                           std::to_string(image.width) + "x" +
                                                           std::to_string(image.height)});
  }
  if (BmpFileSize(image.width, image.height) > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(BmpWriteError{Step::Encode, "image too large for BMP"});
  }

  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) {
    return std::unexpected(BmpWriteError{Step::CreateFile, systemError("open", path, errno)});
  }
  auto failed = [&](int error) {
    return std::unexpected(BmpWriteError{Step::Encode, systemError("write", path, error)});
  };

  const auto header = bmpHeader(image.width, image.height);
  if (const int error = writeAll(file.get(), header.data(), header.size()); error != 0) {
    return failed(error);
  }
  const std::size_t rowSize = paddedRowSize(image.width);
  const std::size_t rowsPerChunk = std::max<std::size_t>(1, kChunkBytes / rowSize);
  std::vector<std::uint8_t> chunk(rowsPerChunk * rowSize);
  const std::size_t sourceStride = static_cast<std::size_t>(image.width) * 4;
  std::size_t filled = 0;
  for (int y = image.height - 1; y >= 0; --y) {
    encodeRow(image.pixels.data() + static_cast<std::size_t>(y) * sourceStride, image.width,
              chunk.data() + filled, rowSize);
    filled += rowSize;
    if (filled == chunk.size() || y == 0) {
      if (const int error = writeAll(file.get(), chunk.data(), filled); error != 0) {
        return failed(error);
      }
      filled = 0;
    }
  }
  if (file.close() != 0) {
    return failed(errno);
  }
  return {};
}

}  // namespace screenshot
