/*
 * Connects to an X display, finds the screen its name selects and works out how the server stores
 * the pixels of that screen's root window. The name is resolved first; the screen and the pixel
 * format are then read from the setup data the server sent on connecting. Failures come back as
 * text for the user.
 */
#include "screenshot/x11_connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>

namespace screenshot::detail {
namespace {

std::string connectionErrorText(int code) {
  switch (code) {
  case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
    return "extension not supported";
  case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
    return "out of memory";
  case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
    return "request too long";
  case XCB_CONN_CLOSED_PARSE_ERR:
    return "invalid display name";
  case XCB_CONN_CLOSED_INVALID_SCREEN:
    return "no such screen";
  default:
    return "connection refused or closed";
  }
}

// The format of the root window's depth and visual; the defaults (32-bit xRGB) when the server
// describes neither, which no real server does.
PixelFormat rootPixelFormat(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  PixelFormat format;
  format.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // Depth and storage size differ: a depth of 24 is commonly stored in 32 bits per pixel, so the
  // size has to be looked up.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) {
      format.bitsPerPixel = it.data->bits_per_pixel;
      format.scanlinePad = it.data->scanline_pad;
    }
  }
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
         xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) {
        format.redMask = visuals.data->red_mask;
        format.greenMask = visuals.data->green_mask;
        format.blueMask = visuals.data->blue_mask;
      }
    }
  }
  return format;
}

} // namespace

std::string ResolveDisplayName(const std::string& displayName) {
  if (!displayName.empty()) {
    return displayName;
  }
  const char* fromEnvironment = std::getenv("DISPLAY");
  // Unset and empty look the same to the caller; a null pointer must not reach the std::string
  // constructor.
  return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "";
}

std::size_t PixelFormat::rowStride(int width) const {
  // Widened before multiplying, so that a large width cannot overflow int. The width must not be
  // negative.
  const std::size_t bits = static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel);
  const std::size_t pad = static_cast<std::size_t>(scanlinePad > 0 ? scanlinePad : 8);
  // Rounds up to whole pad units, then converts to bytes: 5 pixels of 24 bits are 120 bits, which
  // a pad of 32 makes 128, so 16 bytes.
  return (bits + pad - 1) / pad * pad / 8;
}

std::expected<X11Connection, std::string> X11Connection::Open(const std::string& displayName) {
  const std::string label = ResolveDisplayName(displayName);
  if (label.empty()) {
    return std::unexpected("cannot open display: DISPLAY is not set");
  }
  int screenNumber = 0;
  X11Connection result;
  // xcb_connect returns an object even when it fails, and that too must be disconnected; owning it
  // before the check covers the early returns.
  result.connection_.reset(xcb_connect(label.c_str(), &screenNumber));
  if (const int code = xcb_connection_has_error(result.connection_.get()); code != 0) {
    return std::unexpected("cannot open display \"" + label + "\": " + connectionErrorText(code));
  }
  const xcb_setup_t* setup = xcb_get_setup(result.connection_.get());
  auto screens = xcb_setup_roots_iterator(setup);
  // For ":0.1" the screen number is 1, so the iterator takes one step; it stops early if the
  // server lists fewer screens.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem <= 0) {
    return std::unexpected("cannot open display \"" + label + "\": no such screen");
  }
  // Points into memory the connection owns, so it is valid only while the connection is open.
  // Moving the X11Connection leaves it valid.
  result.screen_ = screens.data;
  // Both extension queries in one round trip, before anything needs their answers.
  xcb_prefetch_extension_data(result.connection_.get(), &xcb_shm_id);
  xcb_prefetch_extension_data(result.connection_.get(), &xcb_randr_id);
  result.format_ = rootPixelFormat(setup, result.screen_);
  return result;
}

std::string DescribeXError(const xcb_generic_error_t* error) {
  if (error == nullptr) {
    return "no reply from the X server";
  }
  const char* name = nullptr;
  switch (error->error_code) {
  case XCB_MATCH:
    name = "BadMatch";
    break;
  case XCB_DRAWABLE:
    name = "BadDrawable";
    break;
  case XCB_ALLOC:
    name = "BadAlloc";
    break;
  case XCB_ACCESS:
    name = "BadAccess";
    break;
  case XCB_VALUE:
    name = "BadValue";
    break;
  default:
    break;
  }
  // The code is a small integer type; to_string prints it as a number, giving "X error 8
  // (BadMatch)".
  std::string text = "X error " + std::to_string(error->error_code);
  if (name != nullptr) {
    text += std::string(" (") + name + ")";
  }
  return text;
}

} // namespace screenshot::detail
