#pragma once

// Helpers shared by the screenshot tests: a deterministic test pattern and an independent BMP
// decoder (Qt's) to compare files against.

#include "screenshot/capture.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace screenshot_test {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Every pixel differs from its neighbours in all three channels, so an off-by-one in a row,
// column or channel order shows up.
inline Rgb PatternAt(int x, int y) {
  return {static_cast<std::uint8_t>(x * 37 + y * 11),
          static_cast<std::uint8_t>(x * 5 + y * 29 + 17),
          static_cast<std::uint8_t>((x ^ y) * 3 + 101)};
}

inline Rgb PixelAt(const screenshot::RgbaImage& image, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

inline QImage DecodeBmp(const std::string& path) {
  return QImage(QString::fromStdString(path), "BMP");
}

inline Rgb PixelAt(const QImage& image, int x, int y) {
  const QRgb value = image.pixel(x, y);
  return {static_cast<std::uint8_t>(qRed(value)), static_cast<std::uint8_t>(qGreen(value)),
          static_cast<std::uint8_t>(qBlue(value))};
}

} // namespace screenshot_test
