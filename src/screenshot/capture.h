#pragma once

// Screen capture on X11 and the BMP file format, for every part of the program that takes or
// stores a picture of the screen.
//
// All of it is safe to call from any thread: each call opens and closes its own X connection and
// touches no Qt object, so a background task can capture while the UI thread keeps painting.

#include <cstdint>
#include <expected>
#include <string>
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

// The screen contents inside `rect` at full resolution. Parts of the rectangle that lie outside
// the X screen come back black. Uses MIT-SHM when the server offers it to this client, plain
// GetImage otherwise.
std::expected<RgbaImage, std::string> CaptureRectangle(const Rectangle& rect,
                                                       const std::string& displayName = {});

// Why writing a BMP file failed: the file could not be created at all, or writing it broke off
// (the file is then left partial).
struct BmpWriteError {
  enum class Step { CreateFile, Encode };
  Step step = Step::Encode;
  std::string message;
};

// The size of the BMP file that WriteBmpFile produces for a width × height image: 54 header bytes
// plus height rows of width * 3 bytes, each padded to a multiple of 4.
std::uint64_t BmpFileSize(int width, int height);

// Writes `image` as an uncompressed 24-bit bottom-up BMP (alpha is dropped), creating or
// truncating `path` with mode 0666 before the umask. Rows are encoded and written a few at a
// time, so no second full-size copy of the image is ever held.
std::expected<void, BmpWriteError> WriteBmpFile(const std::string& path, const RgbaImage& image);

}  // namespace screenshot
