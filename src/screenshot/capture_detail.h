#pragma once

// The inside of the capture code, for tests, benchmarks and the area-capture command.

#include "screenshot/capture.h"
#include "screenshot/x11_connection.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace screenshot::detail {

enum class CaptureMethod {
  Automatic,    // shared memory when the server offers it to us, GetImage otherwise
  GetImage,     // always the plain request (the path a remote display takes)
  SharedMemory, // shared memory or an error: no fallback
};

// Pixels as the server stores them, for a rectangle that lies on the screen. They stay valid
// until the session that produced them captures again or is reset.
struct ServerPixels {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  int width = 0;
  int height = 0;
  PixelFormat format;
};

class SharedSegment;

// An X connection with what it takes to capture quickly: a shared-memory segment the server has
// attached. Page faults on fresh memory dominate a capture on virtual machines (tens of
// milliseconds for a full-HD segment on each side), so the process keeps one session per display
// and every capture reuses it. One capture at a time: callers hold mutex() around every call.
class CaptureSession {
public:
  explicit CaptureSession(std::string displayName, CaptureMethod method = CaptureMethod::Automatic);
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  std::mutex& mutex() { return mutex_; }

  // The bounds of display `index` (see DisplayBounds).
  std::expected<Rectangle, std::string> displayBounds(int index);
  // The screen contents of `rect`, which must lie on the screen.
  std::expected<ServerPixels, std::string> grab(const Rectangle& rect);
  // The size of the X screen.
  std::expected<Rectangle, std::string> screenRectangle();
  // The index of the display the pointer is on (see DisplayUnderPointer).
  std::expected<int, std::string> displayUnderPointer();

private:
  std::expected<void, std::string> connect();
  void reset();
  bool broken() const;
  std::expected<ServerPixels, std::string> grabWithSharedMemory(const Rectangle& rect);
  std::expected<ServerPixels, std::string> grabWithGetImage(const Rectangle& rect);

  std::mutex mutex_;
  std::string displayName_;
  CaptureMethod method_;
  bool sharedMemoryRefused_ = false;
  std::optional<X11Connection> connection_;
  std::unique_ptr<SharedSegment> segment_;
  Reply<xcb_get_image_reply_t> lastImage_;
};

// The process's session for `displayName` ("" means $DISPLAY), created on first use and kept.
std::expected<CaptureSession*, std::string> SharedSession(const std::string& displayName);

// A capture of `rect` in RGBA through `session` (whose mutex the caller holds); parts off the
// screen are black.
std::expected<RgbaImage, std::string> CaptureRgba(CaptureSession& session, const Rectangle& rect);

// Captures through a private session of its own with the given method.
std::expected<RgbaImage, std::string>
CaptureRectangleWith(const std::string& displayName, const Rectangle& rect, CaptureMethod method);

// Converts `height` rows of server pixels into RGBA with alpha 255, writing into `destination`
// at `destinationStride` bytes per row.
void ConvertToRgba(const PixelFormat& format, const std::uint8_t* source, std::size_t sourceStride,
                   int width, int height, std::uint8_t* destination, std::size_t destinationStride);

// One row of server pixels as B, G, R triplets (the BMP order).
void ConvertRowToBgr(const PixelFormat& format, const std::uint8_t* source, int width,
                     std::uint8_t* destination);

// Writes a `width` × `height` BMP whose rows `encodeRow(y, out)` fills (y counts from the top;
// out takes width * 3 bytes), straight to `path`.
using RowEncoder = std::function<void(int y, std::uint8_t* bgr)>;
std::expected<void, BmpWriteError> WriteBmpRows(const std::string& path, int width, int height,
                                                const RowEncoder& encodeRow, BmpFileMode mode);

// The same BMP's bytes, in memory.
std::expected<std::string, BmpWriteError> EncodeBmpRows(int width, int height,
                                                        const RowEncoder& encodeRow);

} // namespace screenshot::detail
