#pragma once

// Decoding of the image formats a user may open (PNG, JPEG, GIF, ...) for text recognition. Qt's
// image readers are safe to use from a background task.

#include "ocr/gray_image.h"

#include <expected>
#include <string>
#include <string_view>

namespace ocr {

// The image as luminance; transparent parts are laid over white, as a viewer shows them.
// Error: "unsupported image format".
std::expected<GrayImage, std::string> DecodeImageWithQt(std::string_view bytes);

} // namespace ocr
