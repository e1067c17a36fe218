#pragma once

// Seams of the capture code that tests and benchmarks reach into.

#include "screenshot/capture.h"
#include "screenshot/x11_connection.h"

#include <cstdint>
#include <span>

namespace screenshot::detail {

enum class CaptureMethod {
  Automatic,      // shared memory when the server offers it to us, GetImage otherwise
  GetImage,       // always the plain request (the path a remote display takes)
  SharedMemory,   // shared memory or an error: no fallback
};

std::expected<RgbaImage, std::string> CaptureRectangleWith(const X11Connection& connection,
                                                           const Rectangle& rect,
                                                           CaptureMethod method);

// Converts `height` rows of server pixels into RGBA with alpha 255, writing into `destination`
// at `destinationStride` bytes per row.
void ConvertToRgba(const PixelFormat& format, const std::uint8_t* source, std::size_t sourceStride,
                   int width, int height, std::uint8_t* destination,
                   std::size_t destinationStride);

}  // namespace screenshot::detail
