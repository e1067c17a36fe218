#pragma once

// The picture tesseract is handed: one byte of luminance per pixel, and the few steps that make
// screen text easier for it to read. Plain pixel work, so it runs in any thread without Qt.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ocr {

// Rows top to bottom, no padding (stride = width).
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A rectangle in image pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Reads an uncompressed 24- or 32-bit BMP (bottom-up or top-down), the format every capture of
// this program is stored in. Anything else is refused with a reason, so that the caller can hand
// the file to tesseract as it is.
std::expected<GrayImage, std::string> DecodeBmp(std::string_view bytes);

// The luminance of an R, G, B triple (ITU-R BT.601 weights, the ones tesseract's own
// conversion uses).
std::uint8_t Luminance(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// The most frequent level: on a screen, the colour behind the text.
std::uint8_t BackgroundLevel(const GrayImage& image);

// Light text on a dark background becomes dark on light.
void Invert(GrayImage& image);

// The median height of the bands of rows that hold anything other than background: the height
// of a line of text for a crop of text. 0 when the image is all background.
int MedianInkBandHeight(const GrayImage& image, std::uint8_t background);

// Twice the width and height, bilinear, so that glyph edges stay smooth.
GrayImage UpscaleTwice(const GrayImage& image);

// Fills each rectangle (clipped to the image) with the level that occurs most often in the band
// of pixels just around it, so that the area reads as empty background to the recogniser.
void PaintOver(GrayImage& image, const std::vector<PixelRect>& areas);

// A binary PGM (P5): the simplest format tesseract reads from standard input.
std::string EncodePgm(const GrayImage& image);

} // namespace ocr
