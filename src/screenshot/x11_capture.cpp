/*
 * Captures rectangles and whole displays from an X screen, as RGBA images or as BMP output. The
 * public functions fetch the session shared for a display name and hold its mutex while they query
 * bounds, grab pixels and convert them. CaptureRgba clips to the screen and pads with black,
 * whereas the BMP functions convert row by row straight from the grabbed pixels when the display
 * lies wholly on the screen.
 */
#include "screenshot/capture.h"
#include "screenshot/capture_detail.h"

#include <algorithm>
#include <cstring>

namespace screenshot {
namespace detail {

// The image has the size of the requested rectangle even when part or all of it is off screen. No
// lock is taken here: each caller already holds session.mutex().
std::expected<RgbaImage, std::string> CaptureRgba(CaptureSession& session, const Rectangle& rect) {
  // Rejecting zero and negative sides first keeps the later conversions to size_t from wrapping
  // into huge buffer sizes.
  if (rect.width <= 0 || rect.height <= 0 || rect.width > 32767 || rect.height > 32767) {
    return std::unexpected("invalid capture rectangle " + std::to_string(rect.width) + "x" +
                           std::to_string(rect.height));
  }
  auto screen = session.screenRectangle();
  if (!screen) {
    return std::unexpected(screen.error());
  }
  // Clips the rectangle to the screen: x -100 with width 300 on a 1920-pixel screen gives left 0
  // and right 200. The sums are made in long, so that where it is wider than int a large x plus
  // the width does not overflow.
  const long left = std::max<long>(rect.x, 0);
  const long top = std::max<long>(rect.y, 0);
  const long right = std::min<long>(static_cast<long>(rect.x) + rect.width, screen->width);
  const long bottom = std::min<long>(static_cast<long>(rect.y) + rect.height, screen->height);
  // A rectangle wholly outside gives left >= right or top >= bottom. The size in `visible` may
  // then be negative, so it is used for grabbing and converting only when this is true.
  const bool onScreen = left < right && top < bottom;
  const Rectangle visible{static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(right - left), static_cast<int>(bottom - top)};

  // The empty error is a placeholder for the off-screen case; pixels is dereferenced only under
  // the same onScreen condition that fills it.
  std::expected<ServerPixels, std::string> pixels = std::unexpected(std::string());
  if (onScreen) {
    pixels = session.grab(visible);
    if (!pixels) {
      return std::unexpected(pixels.error());
    }
  }

  RgbaImage image;
  image.width = rect.width;
  image.height = rect.height;
  const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;
  const bool whollyOnScreen = onScreen && visible == rect;
  // Conversion will write every pixel, alpha included, so the black fill is needed only when some
  // pixels stay uncovered.
  if (whollyOnScreen) {
    image.pixels.resize(stride * static_cast<std::size_t>(rect.height));
  } else {
    // Opaque black wherever the rectangle leaves the screen.
    image.pixels.assign(stride * static_cast<std::size_t>(rect.height), 0);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
      image.pixels[i] = 0xff;
    }
  }
  if (onScreen) {
    // The destination starts where the visible part sits inside the request: for a rectangle at
    // -100,-50 that is 50 rows down and 400 bytes in. The full image stride then carries each row
    // past the uncovered pixels.
    ConvertToRgba(pixels->format, pixels->data, pixels->stride, visible.width, visible.height,
                  image.pixels.data() + static_cast<std::size_t>(visible.y - rect.y) * stride +
                      static_cast<std::size_t>(visible.x - rect.x) * 4,
                  stride);
  }
  return image;
}

std::expected<RgbaImage, std::string>
CaptureRectangleWith(const std::string& displayName, const Rectangle& rect, CaptureMethod method) {
  // This session belongs to the call alone and uses the requested method, unlike the shared one
  // the public functions take.
  CaptureSession session(displayName, method);
  std::lock_guard lock(session.mutex());
  return CaptureRgba(session, rect);
}

} // namespace detail

std::expected<Rectangle, std::string> DisplayBounds(int index, const std::string& displayName) {
  auto session = detail::SharedSession(displayName);
  if (!session) {
    return std::unexpected(session.error());
  }
  std::lock_guard lock((*session)->mutex());
  return (*session)->displayBounds(index);
}

std::expected<int, std::string> DisplayUnderPointer(const std::string& displayName) {
  auto session = detail::SharedSession(displayName);
  if (!session) {
    return std::unexpected(session.error());
  }
  std::lock_guard lock((*session)->mutex());
  return (*session)->displayUnderPointer();
}

std::expected<RgbaImage, std::string> CaptureRectangle(const Rectangle& rect,
                                                       const std::string& displayName) {
  auto session = detail::SharedSession(displayName);
  if (!session) {
    return std::unexpected(session.error());
  }
  std::lock_guard lock((*session)->mutex());
  return detail::CaptureRgba(**session, rect);
}

std::expected<RgbaImage, std::string> CaptureDisplay(int index, const std::string& displayName) {
  auto session = detail::SharedSession(displayName);
  if (!session) {
    return std::unexpected(session.error());
  }
  // One lock covers both the bounds query and the capture, so another thread using this session
  // cannot come between them.
  std::lock_guard lock((*session)->mutex());
  auto bounds = (*session)->displayBounds(index);
  if (!bounds) {
    return std::unexpected(bounds.error());
  }
  return detail::CaptureRgba(**session, *bounds);
}

namespace {

// Captures display `index` for a BMP: its rows straight from the server's pixels go to
// `fromRows`; a monitor that reaches past the X screen (mid-reconfiguration) takes the general
// path, which fills in black, and its RGBA image goes to `fromImage`.
template <typename Result, typename FromRows, typename FromImage>
std::expected<Result, BmpWriteError> captureDisplayForBmp(int index, const std::string& displayName,
                                                          const FromRows& fromRows,
                                                          const FromImage& fromImage) {
  using Step = BmpWriteError::Step;
  auto session = detail::SharedSession(displayName);
  if (!session) {
    return std::unexpected(BmpWriteError{Step::Capture, session.error()});
  }
  std::lock_guard lock((*session)->mutex());
  auto bounds = (*session)->displayBounds(index);
  if (!bounds) {
    return std::unexpected(BmpWriteError{Step::Capture, bounds.error()});
  }
  auto screen = (*session)->screenRectangle();
  if (!screen) {
    return std::unexpected(BmpWriteError{Step::Capture, screen.error()});
  }
  // A monitor at x 1920 and 1920 wide passes on a screen 3840 wide, since its right edge may equal
  // the screen's, but fails if the screen has shrunk to 3000.
  const bool onScreen = bounds->x >= 0 && bounds->y >= 0 && bounds->width > 0 &&
                        bounds->height > 0 && bounds->x + bounds->width <= screen->width &&
                        bounds->y + bounds->height <= screen->height;
  if (!onScreen) {
    auto image = detail::CaptureRgba(**session, *bounds);
    if (!image) {
      return std::unexpected(BmpWriteError{Step::Capture, image.error()});
    }
    return fromImage(*image);
  }
  auto pixels = (*session)->grab(*bounds);
  if (!pixels) {
    return std::unexpected(BmpWriteError{Step::Capture, pixels.error()});
  }
  const detail::ServerPixels view = *pixels;
  // The row callback refers to the local `view`, so fromRows must use it before returning and must
  // not keep it. The session lock is held for all of that time, file writing included.
  return fromRows(view.width, view.height, [&view](int y, std::uint8_t* bgr) {
    detail::ConvertRowToBgr(view.format, view.data + static_cast<std::size_t>(y) * view.stride,
                            view.width, bgr);
  });
}

} // namespace

// Both routes have to honour `mode`: the row writer receives it directly, while the image route
// chooses between two functions.
std::expected<void, BmpWriteError> CaptureDisplayToBmpFile(int index, const std::string& path,
                                                           BmpFileMode mode,
                                                           const std::string& displayName) {
  return captureDisplayForBmp<void>(
      index, displayName,
      [&](int width, int height, const detail::RowEncoder& rows) {
        return detail::WriteBmpRows(path, width, height, rows, mode);
      },
      [&](const RgbaImage& image) {
        return mode == BmpFileMode::ReplaceAtomically ? WriteBmpFileAtomically(path, image)
                                                      : WriteBmpFile(path, image);
      });
}

// Same two routes as the file version, but the encoded BMP is returned in memory as a string of
// bytes.
std::expected<std::string, BmpWriteError> CaptureDisplayToBmp(int index,
                                                              const std::string& displayName) {
  return captureDisplayForBmp<std::string>(
      index, displayName,
      [](int width, int height, const detail::RowEncoder& rows) {
        return detail::EncodeBmpRows(width, height, rows);
      },
      [](const RgbaImage& image) { return EncodeBmp(image); });
}

} // namespace screenshot
