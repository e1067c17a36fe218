/*
 * Recognises a picture by its first bytes and returns it with its MIME type; only BMP is
 * converted, the other formats are copied unchanged. The conversion checks the header's fields
 * against the file's size before it reads a pixel, then feeds reordered rows to zlib one by one
 * and wraps the result in PNG chunks. BMP numbers are little-endian and PNG numbers big-endian,
 * hence separate helpers for reading and writing.
 */
#include "llm/png_encoding.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace llm {
namespace {

// Pictures beyond this many pixels are refused rather than compressed (a forged header could
// otherwise ask for gigabytes).
constexpr std::uint64_t kLargestPixelCount = std::uint64_t{1} << 28;

// Built byte by byte, so neither alignment nor the machine's byte order matters: 36 00 00 00 (hex)
// reads as 54. The caller guarantees four readable bytes.
std::uint32_t readLe32(const unsigned char* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

std::uint16_t readLe16(const unsigned char* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

// Each cast keeps the low eight bits, so 640 is written as 00 00 02 80 (hex).
void putBe32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

// One chunk: length, type, data, CRC over type and data.
void appendChunk(std::string& png, const char (&type)[5], std::string_view data) {
  putBe32(png, static_cast<std::uint32_t>(data.size()));
  // An offset and not a pointer, because the appends below may move the string's buffer.
  const std::size_t typeAt = png.size();
  png.append(type, 4);
  png.append(data);
  const auto crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(png.data() + typeAt),
                         4 + data.size());
  putBe32(png, static_cast<std::uint32_t>(crc));
}

bool startsWith(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

// An 8-bit RGB PNG around `compressed` (the zlib stream of the rows).
std::string pngAround(const std::string& compressed, int width, int height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  // 8 bytes of signature, 25 for IHDR (13 of data plus 12 of framing), and 12 of framing each for
  // IDAT and IEND.
  png.reserve(8 + 25 + 12 + compressed.size() + 12);
  std::string header;
  putBe32(header, static_cast<std::uint32_t>(width));
  putBe32(header, static_cast<std::uint32_t>(height));
  // The explicit length is needed: the text contains zero bytes, and without it the view would
  // stop after the second byte.
  header += std::string_view("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", {});
  return png;
}

std::expected<EncodedPicture, std::string> pngFromBmp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // 54 is the 14-byte file header plus the 40-byte info header; the fields read below lie inside
  // it.
  if (bytes.size() < 54) {
    return std::unexpected("the BMP file is truncated");
  }
  const std::uint32_t offset = readLe32(data + 10);
  const auto width = static_cast<std::int32_t>(readLe32(data + 18));
  const auto height = static_cast<std::int32_t>(readLe32(data + 22));
  const std::uint16_t bits = readLe16(data + 28);
  const std::uint32_t compression = readLe32(data + 30);
  // BI_RGB, and BI_BITFIELDS for 32-bit pictures in the usual BGRA order.
  if ((bits != 24 && bits != 32) || (compression != 0 && !(compression == 3 && bits == 32))) {
    return std::unexpected("only uncompressed 24- and 32-bit BMP pictures can be sent");
  }
  const bool bottomUp = height > 0;
  // Widened before negating, since the smallest 32-bit height has no positive 32-bit counterpart.
  // A negative height marks rows stored top to bottom.
  const std::int64_t rows = bottomUp ? height : -static_cast<std::int64_t>(height);
  // Ruling out a width of zero also keeps the division by rowBytes below valid, and the pixel
  // limit lets the row count fit an int again at the end.
  if (width <= 0 || rows <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(rows) > kLargestPixelCount) {
    return std::unexpected("the BMP picture's size is not usable");
  }
  const std::size_t pixelBytes = bits / 8;
  // BMP rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes, and (15 +
  // 3) rounded down to a multiple of 4 is 16.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * pixelBytes + 3) & ~std::size_t{3};
  // The offset is tested first so the subtraction cannot wrap, and dividing avoids a product that
  // might overflow.
  if (offset > bytes.size() ||
      (bytes.size() - offset) / rowBytes < static_cast<std::size_t>(rows)) {
    return std::unexpected("the BMP file is truncated");
  }
  // Each PNG row is its filter byte (0: none) then RGB; BMP rows are BGR(A), usually bottom-up.
  // Rows are converted one at a time straight into the compressor, so the whole picture is never
  // held twice.
  const std::size_t pngRow = 1 + static_cast<std::size_t>(width) * 3;
  // Starts zeroed, and the pixel loop writes from index 1, so the filter byte stays 0 for each
  // row.
  std::vector<unsigned char> row(pngRow);
  z_stream stream{};
  deflateInit(&stream, 1);
  std::string compressed;
  const auto bound =
      deflateBound(&stream, static_cast<uLong>(pngRow * static_cast<std::size_t>(rows)));
  compressed.resize_and_overwrite(bound, [](char*, std::size_t size) { return size; });
  // The buffer has deflateBound's worst-case size, so the loop never has to supply more output
  // space.
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  for (std::int64_t y = 0; y < rows; ++y) {
    // PNG wants the top row first. With three rows stored bottom-up, y = 0 reads stored row 2.
    const unsigned char* in =
        data + offset + rowBytes * static_cast<std::size_t>(bottomUp ? rows - 1 - y : y);
    unsigned char* out = row.data() + 1;
    for (std::int32_t x = 0; x < width; ++x, in += pixelBytes, out += 3) {
      // Swaps blue and red. A fourth byte, if present, is stepped over by pixelBytes, so alpha is
      // dropped.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(pngRow);
    // Only the last row finishes the stream. With output space to spare, deflate takes in the
    // whole row each time, so the row buffer can be reused.
    deflate(&stream, y + 1 == rows ? Z_FINISH : Z_NO_FLUSH);
  }
  // Cuts off the unused part of the worst-case buffer, which would otherwise end up in the IDAT
  // chunk.
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  return EncodedPicture{"image/png", pngAround(compressed, width, static_cast<int>(rows))};
}

} // namespace

std::expected<EncodedPicture, std::string> PictureForUpload(std::string_view bytes) {
  if (startsWith(bytes, "BM")) {
    return pngFromBmp(bytes);
  }
  if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) {
    return EncodedPicture{"image/png", std::string(bytes)};
  }
  if (startsWith(bytes, "\xFF\xD8\xFF")) {
    return EncodedPicture{"image/jpeg", std::string(bytes)};
  }
  // RIFF is a container that WAV files use too, so the form type at byte 8 decides. The size test
  // comes first because substr throws when its start lies past the end.
  if (startsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") {
    return EncodedPicture{"image/webp", std::string(bytes)};
  }
  return std::unexpected("the picture is not a BMP, PNG, JPEG or WebP file");
}

} // namespace llm
