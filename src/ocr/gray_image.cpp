/*
 * Turns BMP bytes into an 8-bit luminance raster, adjusts that raster in memory and writes it out
 * as a PGM. The decoder checks the header fields and the amount of data before it allocates or
 * reads pixels. The later steps share no state beyond the GrayImage they are given and rely on its
 * pixels holding exactly width * height bytes. A background level belongs to the picture it was
 * measured on, so Invert makes an earlier one stale.
 */
#include "ocr/gray_image.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace ocr {
namespace {

// Far beyond any screen, small enough that width * height * 4 cannot overflow.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

// A difference from the background that counts as ink: anti-aliasing fringes stay below it.
constexpr int kInkContrast = 48;

// Little-endian; the caller makes sure that at + 3 is inside the data. Without the unsigned char,
// bytes from 0x80 up could be sign-extended into the higher bits.
std::uint32_t readU32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t readU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint8_t modeOf(const std::array<std::uint32_t, 256>& histogram) {
  // max_element returns the first maximum, so a tie goes to the darker level and an all-zero
  // histogram gives 0.
  return static_cast<std::uint8_t>(std::ranges::max_element(histogram) - histogram.begin());
}

} // namespace

std::uint8_t Luminance(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // The weights sum to 1000 and the 500 rounds to nearest, so white stays 255; pure red gives
  // 76745 / 1000 = 76.
  return static_cast<std::uint8_t>((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

std::expected<GrayImage, std::string> DecodeBmp(std::string_view bytes) {
  // 54 bytes are the 14-byte file header plus a 40-byte info header, which keeps the fixed-offset
  // reads below in range.
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::unexpected("not a BMP file");
  }
  const std::uint32_t dataOffset = readU32(bytes, 10);
  const std::uint32_t headerSize = readU32(bytes, 14);
  const auto width = static_cast<std::int32_t>(readU32(bytes, 18));
  const auto rawHeight = static_cast<std::int32_t>(readU32(bytes, 22));
  const std::uint16_t bitsPerPixel = readU16(bytes, 28);
  const std::uint32_t compression = readU32(bytes, 30);
  if (headerSize < 40 || compression != 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) {
    return std::unexpected("unsupported BMP variant");
  }
  if (width <= 0 || rawHeight == 0 || rawHeight == std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected("BMP has no pixels");
  }
  const bool topDown = rawHeight < 0;
  const std::int64_t height = std::abs(static_cast<std::int64_t>(rawHeight));
  if (static_cast<std::int64_t>(width) * height > kMaxPixels) {
    return std::unexpected("BMP too large");
  }
  const std::size_t bytesPerPixel = bitsPerPixel / 8;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, stored as 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * bytesPerPixel + 3) / 4 * 4;
  // Counts the whole rows that are present. The first test keeps the unsigned subtraction from
  // wrapping, and width > 0 keeps stride from being 0.
  if (dataOffset > bytes.size() ||
      (bytes.size() - dataOffset) / stride < static_cast<std::size_t>(height)) {
    return std::unexpected("BMP is truncated");
  }

  GrayImage image{width, static_cast<int>(height), {}};
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < image.height; ++y) {
    // A positive height means the bottom row is stored first: with 3 rows, output row 0 comes from
    // stored row 2.
    const int sourceRow = topDown ? y : image.height - 1 - y;
    const auto* row = reinterpret_cast<const unsigned char*>(bytes.data()) + dataOffset +
                      static_cast<std::size_t>(sourceRow) * stride;
    std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const unsigned char* pixel = row + static_cast<std::size_t>(x) * bytesPerPixel;
      // Pixels are stored blue, green, red; a fourth byte is ignored.
      out[x] = Luminance(pixel[2], pixel[1], pixel[0]);
    }
  }
  return image;
}

std::uint8_t BackgroundLevel(const GrayImage& image) {
  std::array<std::uint32_t, 256> histogram{};
  for (const std::uint8_t value : image.pixels) {
    ++histogram[value];
  }
  return modeOf(histogram);
}

void Invert(GrayImage& image) {
  for (std::uint8_t& value : image.pixels) {
    value = static_cast<std::uint8_t>(255 - value);
  }
}

int MedianInkBandHeight(const GrayImage& image, std::uint8_t background) {
  std::vector<int> bands;
  int run = 0;
  // Runs one step past the last row, where ink stays false, so that a band touching the bottom
  // edge is closed and counted.
  for (int y = 0; y <= image.height; ++y) {
    bool ink = false;
    if (y < image.height) {
      const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
      ink = std::any_of(row, row + image.width, [&](std::uint8_t value) {
        return std::abs(int{value} - int{background}) >= kInkContrast;
      });
    }
    if (ink) {
      ++run;
    } else if (run > 0) {
      bands.push_back(run);
      run = 0;
    }
  }
  if (bands.empty()) {
    return 0;
  }
  // Puts just the middle element in place. An even count yields the upper of the two middle ones:
  // 10, 12, 14, 30 gives 14.
  std::ranges::nth_element(bands, bands.begin() + static_cast<std::ptrdiff_t>(bands.size() / 2));
  return bands[bands.size() / 2];
}

GrayImage UpscaleTwice(const GrayImage& image) {
  GrayImage result{image.width * 2, image.height * 2, {}};
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
  // Output pixel 2k lies a quarter pixel before source pixel k, 2k+1 a quarter after it; the
  // weights (out of 4) are those of the later of the two source pixels around it.
  const auto source = [](int out, int limit) {
    // The clamps repeat the border pixel: out = 0 gives index 0 twice, the last out gives limit -
    // 1 twice. In between, out = 2 gives 0 and 1, weighted 1 and 3.
    return std::pair{std::max(0, (out - 1) / 2), std::min(limit - 1, (out + 1) / 2)};
  };
  for (int y = 0; y < result.height; ++y) {
    const auto [sy0, sy1] = source(y, image.height);
    const int fy = y % 2 == 0 ? 3 : 1;
    for (int x = 0; x < result.width; ++x) {
      const auto [sx0, sx1] = source(x, image.width);
      const int fx = x % 2 == 0 ? 3 : 1;
      // The four weights sum to 16 and the 8 rounds to nearest; at odd x and y they are 9, 3, 3
      // and 1.
      const int value =
          (image.at(sx0, sy0) * (4 - fx) * (4 - fy) + image.at(sx1, sy0) * fx * (4 - fy) +
           image.at(sx0, sy1) * (4 - fx) * fy + image.at(sx1, sy1) * fx * fy + 8) /
          16;
      result.pixels[static_cast<std::size_t>(y) * result.width + x] =
          static_cast<std::uint8_t>(value);
    }
  }
  return result;
}

void PaintOver(GrayImage& image, const std::vector<PixelRect>& areas) {
  constexpr int kRing = 3;
  // Areas are painted in order, so the surroundings of a later one may include the fill of an
  // earlier one.
  for (const PixelRect& area : areas) {
    const int left = std::clamp(area.x, 0, image.width);
    const int top = std::clamp(area.y, 0, image.height);
    const int right = std::clamp(area.x + std::max(area.width, 0), 0, image.width);
    const int bottom = std::clamp(area.y + std::max(area.height, 0), 0, image.height);
    if (left >= right || top >= bottom) {
      continue;
    }
    std::array<std::uint32_t, 256> histogram{};
    std::uint32_t counted = 0;
    for (int y = std::max(0, top - kRing); y < std::min(image.height, bottom + kRing); ++y) {
      for (int x = std::max(0, left - kRing); x < std::min(image.width, right + kRing); ++x) {
        if (x >= left && x < right && y >= top && y < bottom) {
          // The loop's ++x then continues at right, so the width of the area adds no steps.
          x = right - 1; // skip the inside of the rectangle
          continue;
        }
        ++histogram[image.at(x, y)];
        ++counted;
      }
    }
    // A window that covers the whole screen has no surroundings; white reads as empty paper.
    const std::uint8_t fill = counted == 0 ? 255 : modeOf(histogram);
    for (int y = top; y < bottom; ++y) {
      std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * image.width + left,
                  right - left, fill);
    }
  }
}

std::string EncodePgm(const GrayImage& image) {
  std::string out =
      "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  // The explicit length matters because black pixels are zero bytes, which would end a C string.
  out.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return out;
}

} // namespace ocr
