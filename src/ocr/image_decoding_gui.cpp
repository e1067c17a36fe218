/*
 * Decodes image bytes with Qt and reduces them to luminance, blending each pixel's colour over
 * white by its alpha before the weights are applied.
 */
#include "ocr/image_decoding_gui.h"

#include <QImage>

namespace ocr {

std::expected<GrayImage, std::string> DecodeImageWithQt(std::string_view bytes) {
  QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
  if (image.isNull()) {
    return std::unexpected("unsupported image format");
  }
  // Makes each scan line an array of QRgb with colours not multiplied by alpha, as the blend below
  // expects.
  image = image.convertToFormat(QImage::Format_ARGB32);
  GrayImage gray{image.width(), image.height(), {}};
  gray.pixels.resize(static_cast<std::size_t>(gray.width) * gray.height);
  for (int y = 0; y < gray.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < gray.width; ++x) {
      const QRgb pixel = row[x];
      const int alpha = qAlpha(pixel);
      const auto over = [alpha](int channel) {
        // The 127 rounds to nearest: black at alpha 128 gives (255 * 127 + 127) / 255 = 127.
        return static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
      };
      gray.pixels[static_cast<std::size_t>(y) * gray.width + x] =
          Luminance(over(qRed(pixel)), over(qGreen(pixel)), over(qBlue(pixel)));
    }
  }
  return gray;
}

} // namespace ocr
