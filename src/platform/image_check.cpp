/*
 * Decides from a file's name, size and first and last bytes whether it can go out as an image, and
 * words the refusal when it cannot. The path-based check turns away what stat alone can rule out,
 * then opens the file, reads its two ends and hands them to the byte-based check. That one tests
 * extension, size and content in this order and returns the first failure, so an empty optional
 * means the file passed.
 */
#include "platform/image_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Enough for every signature and header field looked at below, and for a PNG's closing chunk
// followed by a little trailing data.
constexpr std::size_t kHeadBytes = 64;
constexpr std::size_t kTailBytes = 4096;

enum class Format { Png, Jpeg, Bmp, Gif, Webp, Unknown };

struct FormatName {
  std::string_view extension;
  Format format;
  std::string_view name;
};

constexpr FormatName kFormats[] = {
    {"png", Format::Png, "PNG"}, {"jpg", Format::Jpeg, "JPEG"}, {"jpeg", Format::Jpeg, "JPEG"},
    {"bmp", Format::Bmp, "BMP"}, {"gif", Format::Gif, "GIF"},   {"webp", Format::Webp, "WebP"},
};

// The result points into the static table, so it stays valid; null means no dot or an unlisted
// extension. Only the part after the last dot counts: "a.tar.PNG" gives "png".
const FormatName* formatOf(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) {
    return nullptr;
  }
  std::string extension(fileName.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const FormatName& known : kFormats) {
    if (known.extension == extension) {
      return &known;
    }
  }
  return nullptr;
}

// Four bytes must exist from `at`. The unsigned char cast keeps bytes of 0x80 and above from being
// sign-extended over the higher ones. 46 00 01 00 gives 0x00010046, or 65606.
std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// Rounded up to the next tenth, so a file just over the limit never reads as the limit itself.
std::string megabytes(std::int64_t bytes) {
  // Adding the divisor less one makes the division round up: 64 MiB plus one byte gives 641
  // tenths, "64.1 MB", while exactly 64 MiB stays "64.0 MB".
  const std::int64_t tenths = (bytes * 10 + (1 << 20) - 1) / (1 << 20);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// Whether the signature fits and the header's own length fields leave the file whole. Formats
// whose end cannot be told cheaply (JPEG, GIF may carry trailing bytes) are judged by their start.
bool looksWhole(Format format, std::string_view head, std::string_view tail, std::int64_t size) {
  const auto startsWith = [&](std::string_view magic) { return head.starts_with(magic); };
  switch (format) {
  case Format::Png:
    // The signature, a complete IHDR, and the closing IEND chunk near the end.
    return startsWith(std::string_view("\x89PNG\r\n\x1a\n", 8)) && size >= 8 + 25 + 12 &&
           head.size() >= 16 && head.substr(12, 4) == "IHDR" &&
           tail.find(std::string_view("IEND\xAE\x42\x60\x82", 8)) != std::string_view::npos;
  case Format::Jpeg:
    return startsWith("\xFF\xD8\xFF");
  case Format::Bmp: {
    // The file size and pixel offset the header declares must fit in what is there.
    if (!startsWith("BM") || head.size() < 26) {
      return false;
    }
    // Both fields end before byte 26, so the length test above covers these reads. A 14-byte file
    // header and the smallest, 12-byte info header make 26, the earliest place for pixels.
    const std::int64_t declared = littleEndian32(head, 2);
    const std::int64_t pixels = littleEndian32(head, 10);
    return declared <= size && pixels >= 26 && pixels < size;
  }
  case Format::Gif:
    return (startsWith("GIF87a") || startsWith("GIF89a")) && size >= 13;
  case Format::Webp:
    // RIFF's size field leaves out the first 8 bytes. The cast comes before the addition, which
    // could otherwise wrap at 32 bits.
    return startsWith("RIFF") && head.size() >= 16 && head.substr(8, 4) == "WEBP" &&
           static_cast<std::int64_t>(littleEndian32(head, 4)) + 8 <= size;
  case Format::Unknown:
    break;
  }
  return false;
}

// pread may deliver less than asked, hence the loop. End of file and errors both end it early, and
// the length of the result is the only sign of that.
std::string readAt(int fd, off_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

} // namespace

std::optional<std::string> CheckImageBytes(std::string_view fileName, std::string_view head,
                                           std::string_view tail, std::int64_t size) {
  const std::string name(fileName);
  const FormatName* format = formatOf(fileName);
  if (format == nullptr) {
    return name + " cannot be sent as an image: only PNG, JPEG, BMP, GIF and WebP files can.";
  }
  if (size == 0) {
    return name + " is empty (0 bytes) and cannot be sent as an image.";
  }
  if (size > kLargestSentImage) {
    return name + " is too large to send as an image (" + megabytes(size) + "). Images up to " +
           megabytes(kLargestSentImage) + " can be sent.";
  }
  if (!looksWhole(format->format, head, tail, size)) {
    return name + " is not a complete " + std::string(format->name) +
           " image (its content does not match the ." + std::string(format->extension) +
           " extension, or the file is cut short) and was not sent.";
  }
  return std::nullopt;
}

std::optional<std::string> CheckImageForSending(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return name + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return name + " is not a regular file and cannot be sent as an image.";
  }
  // These refusals need no content, so the file is not opened. CheckImageBytes returns before it
  // looks at the empty head and tail.
  if (info.st_size == 0 || info.st_size > kLargestSentImage || formatOf(name) == nullptr) {
    return CheckImageBytes(name, {}, {}, info.st_size);
  }
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the stat
  // above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return name + " cannot be read: " + std::strerror(errno);
  }
  // The path may name another file by now, so type and size are taken again from the descriptor
  // that is read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return name + " is not a regular file and cannot be sent as an image.";
  }
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const std::string head = readAt(fd, 0, std::min(size, kHeadBytes));
  const std::size_t tailLength = std::min(size, kTailBytes);
  // A file of up to 4096 bytes is read whole from offset 0; one of 10000 bytes is read from 5904.
  const std::string tail = readAt(fd, static_cast<off_t>(size - tailLength), tailLength);
  ::close(fd);
  return CheckImageBytes(name, head, tail, info.st_size);
}

} // namespace platform
