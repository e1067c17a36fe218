#pragma once

// The X connection a capture call opens for itself, and how the server lays out pixels.

#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace screenshot::detail {

// How one pixel of the root window's ZPixmap images is stored.
struct PixelFormat {
  int bitsPerPixel = 32;
  int scanlinePad = 32;
  bool lsbFirst = true;
  std::uint32_t redMask = 0xff0000;
  std::uint32_t greenMask = 0x00ff00;
  std::uint32_t blueMask = 0x0000ff;

  // Bytes per row of a `width`-pixel ZPixmap image.
  std::size_t rowStride(int width) const;
};

// The display `displayName` names, or $DISPLAY for "" (still "" when that is unset too).
std::string ResolveDisplayName(const std::string& displayName);

class X11Connection {
public:
  static std::expected<X11Connection, std::string> Open(const std::string& displayName);

  xcb_connection_t* get() const { return connection_.get(); }
  const xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  const PixelFormat& rootFormat() const { return format_; }

private:
  struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Disconnect> connection_;
  const xcb_screen_t* screen_ = nullptr;
  PixelFormat format_;
};

// Frees what xcb_*_reply returns.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// "X error N" with a name for the codes a capture can meet.
std::string DescribeXError(const xcb_generic_error_t* error);

} // namespace screenshot::detail
