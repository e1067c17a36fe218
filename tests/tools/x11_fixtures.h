#pragma once

// X11 fixtures for tests of interactive area capture: a window of known pixels, a look at who
// holds the pointer and keyboard, and the real `xdotool` to drive them.

#include "screenshot/bmp_test_util.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace area_test {

// The test pattern as an image of width × height.
inline QImage PatternImage(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto rgb = screenshot_test::PatternAt(x, y);
      image.setPixel(x, y, qRgb(rgb.r, rgb.g, rgb.b));
    }
  }
  return image;
}

// An override-redirect window (the window manager leaves it alone) at (left, top) whose
// background pixmap holds `image`, so the server keeps it painted by itself, stacked above
// everything.
class ImageWindow {
public:
  ImageWindow(int left, int top, const QImage& image)
      : left_(left), top_(top), image_(image.convertToFormat(QImage::Format_RGB32)) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      return;
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    if (screen_->root_depth != 24) {
      return;
    }
    const auto width = static_cast<std::uint16_t>(image_.width());
    const auto height = static_cast<std::uint16_t>(image_.height());
    const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
    xcb_create_pixmap(connection_, 24, pixmap, screen_->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
    // Row by row: a whole large image would exceed the request size limit. Format_RGB32 rows
    // are B, G, R, x in memory on this little-endian machine, as the server wants them.
    for (int y = 0; y < image_.height(); ++y) {
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, 1, 0,
                    static_cast<std::int16_t>(y), 0, 24, static_cast<std::uint32_t>(width) * 4,
                    image_.constScanLine(y));
    }
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {pixmap, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root,
                      static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), width,
                      height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    raise();
    ready_ = true;
  }
  ~ImageWindow() { xcb_disconnect(connection_); }
  ImageWindow(const ImageWindow&) = delete;
  ImageWindow& operator=(const ImageWindow&) = delete;

  bool ready() const { return ready_; }
  int screenWidth() const { return screen_->width_in_pixels; }
  int screenHeight() const { return screen_->height_in_pixels; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  // Back on top of windows that were mapped since.
  void raise() {
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    sync();
  }
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  // What the screen shows at (x, y), which must lie inside the window.
  screenshot_test::Rgb expectedAt(int x, int y) const {
    const QRgb value = image_.pixel(x - left_, y - top_);
    return {static_cast<std::uint8_t>(qRed(value)), static_cast<std::uint8_t>(qGreen(value)),
            static_cast<std::uint8_t>(qBlue(value))};
  }

private:
  xcb_connection_t* connection_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  int left_, top_;
  QImage image_;
  bool ready_ = false;
};

// Whether the BMP file holds exactly `rect` of what `window` shows, as a 24-bit picture.
inline ::testing::AssertionResult HoldsRegion(const QByteArray& bmp, const ImageWindow& window,
                                              const screenshot::Rectangle& rect) {
  if (static_cast<std::uint64_t>(bmp.size()) != screenshot::BmpFileSize(rect.width, rect.height)) {
    return ::testing::AssertionFailure() << "file size " << bmp.size();
  }
  if (!bmp.startsWith("BM") || bmp[28] != 24) {
    return ::testing::AssertionFailure() << "not a 24-bit BMP";
  }
  const QImage image = QImage::fromData(bmp, "BMP");
  if (image.size() != QSize(rect.width, rect.height)) {
    return ::testing::AssertionFailure() << "decoded " << image.width() << "x" << image.height();
  }
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      if (!(screenshot_test::PixelAt(image, x, y) == window.expectedAt(rect.x + x, rect.y + y))) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether another client holds the pointer or keyboard: our own grab fails with "already
// grabbed" exactly then. A successful probe lets go at once.
inline bool PointerGrabbedElsewhere(xcb_connection_t* c, xcb_window_t root) {
  auto* reply = xcb_grab_pointer_reply(c,
                                       xcb_grab_pointer(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                        XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                       nullptr);
  const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  if (reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS) {
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  std::free(reply);
  return grabbed;
}

inline bool KeyboardGrabbedElsewhere(xcb_connection_t* c, xcb_window_t root) {
  auto* reply = xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  const bool grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
  if (reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS) {
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
  }
  std::free(reply);
  return grabbed;
}

// Waits until some other client holds both grabs (the selection is armed), or `gaveUp` says the
// wait is pointless (the command ended). Probes rarely and briefly, so that a command retrying
// its grab is never kept from it for long.
inline bool WaitForSelectionGrabs(xcb_connection_t* c, xcb_window_t root,
                                  const std::function<bool()>& gaveUp,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && !gaveUp()) {
    // The command takes the pointer first, so the keyboard alone tells when both are held.
    if (KeyboardGrabbedElsewhere(c, root)) {
      return PointerGrabbedElsewhere(c, root);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

// Runs the real xdotool with `arguments`; true when it exits with status 0.
inline bool Xdotool(const QStringList& arguments) {
  return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// One left-button drag, as a user would make it, in a single xdotool run so that nothing can
// come between its steps.
inline bool Drag(int fromX, int fromY, int toX, int toY) {
  return Xdotool({"mousemove", QString::number(fromX), QString::number(fromY), "mousedown", "1",
                  "mousemove", QString::number((fromX + toX) / 2),
                  QString::number((fromY + toY) / 2), "mousemove", QString::number(toX),
                  QString::number(toY), "mouseup", "1"});
}

} // namespace area_test
