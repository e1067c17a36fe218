#pragma once

// How a picture is made ready for tesseract. The reasons for each step are in
// docs/decisions/0006-ocr-image-preparation.md.

#include "ocr/gray_image.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ocr {

struct RecognitionRequest;

// Text whose lines are lower than this (in pixels, ascenders to descenders) is doubled in size
// on a Region page: tesseract's models are trained on text about twice as tall as a screen's.
inline constexpr int kSmallTextHeight = 24;

// Regions are not upscaled beyond this many pixels: a crop that large (a full HD screen is
// 8.3 Mpx doubled) would cost tesseract four times its time, and holds mostly larger text.
inline constexpr long long kMaxUpscaledPixels = 8'000'000;

using ImageDecoder = std::function<std::expected<GrayImage, std::string>(std::string_view)>;

// Hides the request's areas, then inverts a dark background and, on a Region page, upscales
// small text. Works on the image in place and returns it.
GrayImage PrepareImage(GrayImage image, const RecognitionRequest& request);

// Reads and decodes the file (as BMP, else with `decode` when given) and prepares it.
std::expected<GrayImage, std::string> PrepareImageFile(const std::string& path,
                                                       const RecognitionRequest& request,
                                                       const ImageDecoder& decode);

} // namespace ocr
