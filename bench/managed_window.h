#pragma once

// A stand-in for the program's main window, for the benchmarks whose floor takes a window off the
// screen before a capture.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "screenshot/capture.h"

namespace bench_window {

// A window of another client's size (the main window's 800 x 700), managed by the window manager
// the benchmark's X server runs, hidden and shown again the way the program hides its own for a
// capture.
class ManagedWindow {
public:
  ManagedWindow() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t background = screen->white_pixel;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 600, 150, 800, 700,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      &background);
    ok_ = show();
  }
  ~ManagedWindow() { xcb_disconnect(connection_); }

  bool ok() const { return ok_; }
  std::uint32_t id() const { return window_; }

  // Each returns once the window manager has done it (or gives up after a second).
  bool hide() {
    xcb_unmap_window(connection_, window_);
    xcb_flush(connection_);
    return screenshot::WaitUntilWindowsOffScreen({window_}, std::chrono::seconds(1));
  }
  bool show() {
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto shown = screenshot::ViewableWindowRectangles({window_});
      if (shown && !shown->empty()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  bool ok_ = false;
};

} // namespace bench_window
