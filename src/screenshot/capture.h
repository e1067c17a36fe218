#pragma once

// Screen capture on X11 and the BMP file format, for every part of the program that takes or
// stores a picture of the screen.
//
// All of it is safe to call from any thread and touches no Qt object, so a background task can
// capture while the UI thread keeps painting. Captures use an X connection of this module's own
// (never Qt's), kept open for the life of the process and used by one capture at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace screenshot {

// A rectangle in root-window coordinates.
struct Rectangle {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// Pixels in memory order R, G, B, A; rows top to bottom with no padding (stride = width * 4).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The bounds of display `index`: the RandR monitors in the server's order, or the whole X screen
// as display 0 when the server reports no monitor. `displayName` picks the X server ("" means
// $DISPLAY).
std::expected<Rectangle, std::string> DisplayBounds(int index, const std::string& displayName = {});

// The display (as DisplayBounds counts them) the mouse pointer is on, where the user is looking;
// display 0 when the pointer is on none.
std::expected<int, std::string> DisplayUnderPointer(const std::string& displayName = {});

// The screen contents inside `rect` at full resolution. Parts of the rectangle that lie outside
// the X screen come back black. Uses MIT-SHM when the server offers it to this client, plain
// GetImage otherwise.
std::expected<RgbaImage, std::string> CaptureRectangle(const Rectangle& rect,
                                                       const std::string& displayName = {});

// DisplayBounds and CaptureRectangle over one X connection: the whole of display `index`.
std::expected<RgbaImage, std::string> CaptureDisplay(int index,
                                                     const std::string& displayName = {});

// Where the given top-level windows are on the screen now, in root-window coordinates with the
// window manager's frame (title bar, borders) included, for those of them that are viewable:
// hidden, minimised, destroyed and unknown windows are left out. Read at capture time, so that a
// window moved a moment before is found where it was captured. Error only when the X server
// cannot be reached.
std::expected<std::vector<Rectangle>, std::string>
ViewableWindowRectangles(const std::vector<std::uint32_t>& windows,
                         const std::string& displayName = {});

// Waits until none of the given windows shows on the screen: each one, and the window manager's
// frame around it, is unmapped (asked of the server every couple of milliseconds, for at most
// `limit`). True once they are all off the screen, false when the limit ran out first or the
// server cannot be reached. What was under them may still be repainting.
bool WaitUntilWindowsOffScreen(const std::vector<std::uint32_t>& windows,
                               std::chrono::milliseconds limit,
                               const std::string& displayName = {});
// No window manager takes longer than this to take a window off the screen; a capture goes ahead
// then.
inline constexpr std::chrono::milliseconds kOffScreenLimit{500};
// Once hidden windows are off the screen, what was under them gets this long to repaint: its
// programs draw in their own time, and until they do the screen may still hold the hidden
// window's last picture.
inline constexpr std::chrono::milliseconds kRepaintAfterHiding{20};

// Why storing a capture failed: the screen could not be captured (CaptureDisplayToBmpFile
// only), the file could not be created, or writing it broke off.
struct BmpWriteError {
  enum class Step { Capture, CreateFile, Encode };
  Step step = Step::Encode;
  std::string message;
};

// The size of the BMP file that WriteBmpFile produces for a width × height image: 54 header bytes
// plus height rows of width * 3 bytes, each padded to a multiple of 4.
std::uint64_t BmpFileSize(int width, int height);

// Writes `image` as an uncompressed 24-bit bottom-up BMP (alpha is dropped), creating or
// truncating `path` with mode 0600 whatever the umask (an existing file is set to 0600 too). Rows
// are encoded and written a few at a time, so no second full-size copy of the image is ever held.
std::expected<void, BmpWriteError> WriteBmpFile(const std::string& path, const RgbaImage& image);

// Like WriteBmpFile, but the file is written under a temporary name beside `path` and then
// renamed over it: a reader sees the old file or the new one whole, never a partial one, and a
// failure leaves the old file as it was. A symbolic link at `path` is replaced, not followed.
// Errors name `path`.
std::expected<void, BmpWriteError> WriteBmpFileAtomically(const std::string& path,
                                                          const RgbaImage& image);

enum class BmpFileMode {
  TruncateInPlace,   // as WriteBmpFile
  ReplaceAtomically, // as WriteBmpFileAtomically
};

// Captures display `index` and stores it as a 24-bit BMP at `path`, straight from the server's
// pixels: no RGBA copy of the screen is made. The fastest way from screen to file.
std::expected<void, BmpWriteError>
CaptureDisplayToBmpFile(int index, const std::string& path,
                        BmpFileMode mode = BmpFileMode::ReplaceAtomically,
                        const std::string& displayName = {});

// Captures display `index` as the bytes of the BMP file CaptureDisplayToBmpFile would store, held
// in memory, for a caller that sends the picture somewhere before (or without) storing it.
std::expected<std::string, BmpWriteError> CaptureDisplayToBmp(int index,
                                                              const std::string& displayName = {});

// The BMP file's bytes of `image` (alpha dropped), as WriteBmpFile writes them.
std::expected<std::string, BmpWriteError> EncodeBmp(const RgbaImage& image);

// The place of a BMP file about to replace `path`, created at once under a temporary name beside
// it (mode 0600), so that a directory that cannot take the file is known before the picture is
// used; `fill` later writes the bytes and renames the file over `path` in one step, from any
// thread. Dropped unfilled, it leaves nothing behind.
class ReservedBmpFile {
public:
  static std::expected<ReservedBmpFile, BmpWriteError> Reserve(const std::string& path);
  ReservedBmpFile(ReservedBmpFile&& other) noexcept;
  ReservedBmpFile& operator=(ReservedBmpFile&& other) noexcept;
  ReservedBmpFile(const ReservedBmpFile&) = delete;
  ReservedBmpFile& operator=(const ReservedBmpFile&) = delete;
  ~ReservedBmpFile();

  // Errors name the final path (Step::Encode). Once only.
  std::expected<void, BmpWriteError> fill(std::string_view bmp);

private:
  ReservedBmpFile(int fd, std::string temporary, std::string path);
  void discard();

  int fd_ = -1;
  std::string temporary_;
  std::string path_;
};

} // namespace screenshot
