#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace llm {

// A picture as the OpenAI-compatible servers take it: its MIME type and its bytes.
struct EncodedPicture {
  std::string_view mimeType; // "image/png", "image/jpeg" or "image/webp"
  std::string bytes;
};

// The capture file's bytes made sendable: an uncompressed 24- or 32-bit BMP (what captures
// write) becomes a PNG, compressed fast (zlib level 1, no row filters: screens are mostly flat
// areas, which that keeps small already, and the answer should not wait on the compressor); PNG,
// JPEG and WebP files (opened images) go as they are. Anything else is refused with the reason.
std::expected<EncodedPicture, std::string> PictureForUpload(std::string_view bytes);

} // namespace llm
