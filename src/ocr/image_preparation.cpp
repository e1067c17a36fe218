/*
 * Runs the path from an image file to a raster ready for recognition: read, decode, hide, invert,
 * upscale.
 */
#include "ocr/image_preparation.h"

#include "ocr/text_extractor.h"
#include "platform/files.h"

namespace ocr {

GrayImage PrepareImage(GrayImage image, const RecognitionRequest& request) {
  // Comes first, so that hidden areas do not sway the background level or the ink bands.
  PaintOver(image, request.hiddenAreas);
  std::uint8_t background = BackgroundLevel(image);
  if (background < 128) {
    Invert(image);
    // Mirrored with the pixels; with the old level, empty rows could count as ink.
    background = static_cast<std::uint8_t>(255 - background);
  }
  if (request.page == PageKind::Region && 4LL * image.width * image.height <= kMaxUpscaledPixels) {
    const int lineHeight = MedianInkBandHeight(image, background);
    if (lineHeight > 0 && lineHeight < kSmallTextHeight) {
      image = UpscaleTwice(image);
    }
  }
  return image;
}

std::expected<GrayImage, std::string> PrepareImageFile(const std::string& path,
                                                       const RecognitionRequest& request,
                                                       const ImageDecoder& decode) {
  auto bytes = platform::ReadWholeFile(path);
  if (!bytes) {
    return std::unexpected(bytes.error());
  }
  auto image = DecodeBmp(*bytes);
  // The error reported below is that of the decoder tried last.
  if (!image && decode) {
    image = decode(*bytes);
  }
  if (!image) {
    return std::unexpected(image.error());
  }
  // Frees the file's bytes before preparation allocates more.
  bytes->clear();
  bytes->shrink_to_fit();
  return PrepareImage(std::move(*image), request);
}

} // namespace ocr
