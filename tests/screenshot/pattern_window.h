#pragma once

// A window with known pixels on the test's X server, for capture tests to look for.

#include "screenshot/bmp_test_util.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace screenshot_test {

inline constexpr int kWindowWidth = 64;
inline constexpr int kWindowHeight = 48;

// An override-redirect window (the window manager leaves it alone) in the bottom-right corner of
// the screen whose background pixmap holds the test pattern, so the server itself keeps it
// painted.
class PatternWindow {
public:
  // Corner (0, 0) of the pattern lies at (left, top); by default the window fills the
  // bottom-right corner of the screen.
  explicit PatternWindow(int left = -1, int top = -1) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (screen->root_depth != 24) {
      return;
    }
    screenWidth_ = screen->width_in_pixels;
    screenHeight_ = screen->height_in_pixels;
    left_ = left >= 0 ? left : screenWidth_ - kWindowWidth;
    top_ = top >= 0 ? top : screenHeight_ - kWindowHeight;

    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 24, pixmap, screen->root, kWindowWidth, kWindowHeight);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    std::vector<std::uint8_t> data(kWindowWidth * kWindowHeight * 4);
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth; ++x) {
        const auto rgb = PatternAt(x, y);
        std::uint8_t* p = &data[(y * kWindowWidth + x) * 4];
        p[0] = rgb.b;
        p[1] = rgb.g;
        p[2] = rgb.r;
        p[3] = 0;
      }
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWindowWidth, kWindowHeight,
                  0, 0, 0, 24, static_cast<std::uint32_t>(data.size()), data.data());

    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                      static_cast<std::int16_t>(left_), static_cast<std::int16_t>(top_),
                      kWindowWidth, kWindowHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // A round trip: once answered, the server has mapped and painted the window.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    ready_ = true;
  }
  ~PatternWindow() { xcb_disconnect(connection_); }

  bool ready() const { return ready_; }
  int left() const { return left_; }
  int top() const { return top_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  int left_ = 0, top_ = 0, screenWidth_ = 0, screenHeight_ = 0;
  bool ready_ = false;
};

} // namespace screenshot_test
