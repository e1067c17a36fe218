/*
 * Turns rows of server pixels, described by a PixelFormat with arbitrary channel masks, into RGBA
 * or BGR bytes. Both entry points go through convertRow, which copies bytes directly for the
 * common 32-bit layout and otherwise assembles each pixel as an integer and extracts its channels
 * by mask. Nothing is allocated here: the caller supplies output buffers large enough for the
 * width and stride.
 */
#include "screenshot/capture_detail.h"

#include <algorithm>
#include <bit>

namespace screenshot::detail {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
};

// Shift and width describe the mask only when its set bits are contiguous: 0xf800 gives shift 11
// and 5 bits. An empty mask gives 0 bits, which scaleTo8Bits turns into 0.
Channel channelOf(std::uint32_t mask) {
  if (mask == 0) {
    return {};
  }
  return {std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t scaleTo8Bits(std::uint32_t pixel, Channel channel) {
  if (channel.bits == 0) {
    return 0;
  }
  const std::uint32_t value = (pixel >> channel.shift) & ((1u << channel.bits) - 1u);
  // Wide channels drop their low bits, so 10-bit 1023 becomes 255. Narrow ones are stretched to
  // the full range instead: 5-bit 31 gives 255 and 16 gives 131.
  if (channel.bits >= 8) {
    return static_cast<std::uint8_t>(value >> (channel.bits - 8));
  }
  return static_cast<std::uint8_t>(value * 255u / ((1u << channel.bits) - 1u));
}

std::uint32_t readPixel(const std::uint8_t* p, int bytesPerPixel, bool lsbFirst) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytesPerPixel; ++i) {
    // The most significant byte goes in first: 34 12 in memory reads as 0x1234 when lsbFirst, and
    // as 0x3412 otherwise.
    const int byteIndex = lsbFirst ? bytesPerPixel - 1 - i : i;
    value = (value << 8) | p[byteIndex];
  }
  return value;
}

// Nearly every X server today stores B, G, R, x in memory.
bool isCommonXrgb(const PixelFormat& format) {
  return format.bitsPerPixel == 32 && format.lsbFirst && format.redMask == 0xff0000 &&
         format.greenMask == 0x00ff00 && format.blueMask == 0x0000ff;
}

// Writes each pixel of a row as R, G, B at offsets `red`, 1 and `blue` of a `step`-byte group,
// plus alpha 255 at offset 3 when step is 4.
template <int kStep, int kRed, int kBlue>
void convertRow(const PixelFormat& format, const std::uint8_t* in, int width, std::uint8_t* out) {
  if (isCommonXrgb(format)) {
    for (int x = 0; x < width; ++x, in += 4, out += kStep) {
      out[kRed] = in[2];
      out[1] = in[1];
      out[kBlue] = in[0];
      if constexpr (kStep == 4) {
        out[3] = 0xff;
      }
    }
    return;
  }
  const Channel red = channelOf(format.redMask);
  const Channel green = channelOf(format.greenMask);
  const Channel blue = channelOf(format.blueMask);
  const int bytesPerPixel = std::max(1, format.bitsPerPixel / 8);
  for (int x = 0; x < width; ++x, in += bytesPerPixel, out += kStep) {
    const std::uint32_t pixel = readPixel(in, bytesPerPixel, format.lsbFirst);
    out[kRed] = scaleTo8Bits(pixel, red);
    out[1] = scaleTo8Bits(pixel, green);
    out[kBlue] = scaleTo8Bits(pixel, blue);
    if constexpr (kStep == 4) {
      out[3] = 0xff;
    }
  }
}

} // namespace

// Each stride is counted in bytes and may exceed the visible row, which lets CaptureRgba write a
// clipped part into a wider image.
void ConvertToRgba(const PixelFormat& format, const std::uint8_t* source, std::size_t sourceStride,
                   int width, int height, std::uint8_t* destination,
                   std::size_t destinationStride) {
  for (int y = 0; y < height; ++y) {
    convertRow<4, 0, 2>(format, source + static_cast<std::size_t>(y) * sourceStride, width,
                        destination + static_cast<std::size_t>(y) * destinationStride);
  }
}

void ConvertRowToBgr(const PixelFormat& format, const std::uint8_t* source, int width,
                     std::uint8_t* destination) {
  convertRow<3, 2, 0>(format, source, width, destination);
}

} // namespace screenshot::detail
