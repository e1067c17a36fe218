/*
 * Turns one left-button drag into a screen rectangle by taking over the X pointer and keyboard.
 * SelectArea creates the cursor, grabs the pointer and then the keyboard, each with retries, and
 * loops over events until a press and release complete a drag or something cancels it. Grabs and
 * Crosshair undo their server-side state in their destructors, so the early returns need no
 * cleanup of their own. The connection must outlive both.
 */
#include "pointer_selection.h"

#include "region.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace screencapture {
namespace {

using screenshot::detail::Reply;

constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;
// The crosshair glyph of the server's built-in "cursor" font, and its mask right after it.
constexpr std::uint16_t kCrosshairGlyph = 34;
constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;

// The server releases a dead client's grabs, but a live one must never keep them: this holds
// whatever was taken and lets go of it on every path.
class Grabs {
public:
  explicit Grabs(xcb_connection_t* connection) : connection_(connection) {}
  ~Grabs() { release(); }
  Grabs(const Grabs&) = delete;
  Grabs& operator=(const Grabs&) = delete;

  void holdPointer() { pointer_ = true; }
  void holdKeyboard() { keyboard_ = true; }

  // Runs twice after a completed drag, once from SelectArea and once from the destructor; the
  // cleared flags make the second call return without talking to the server.
  void release() {
    if (!pointer_ && !keyboard_) {
      return;
    }
    if (pointer_) {
      xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    }
    if (keyboard_) {
      xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    }
    pointer_ = keyboard_ = false;
    // A round trip, so the grabs are gone by the time the caller captures or exits.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

private:
  xcb_connection_t* connection_;
  bool pointer_ = false;
  bool keyboard_ = false;
};

// A crosshair from the cursor font; the root window's own cursor when the font is missing.
class Crosshair {
public:
  explicit Crosshair(xcb_connection_t* connection) : connection_(connection) {
    const xcb_font_t font = xcb_generate_id(connection);
    static constexpr char kFontName[] = "cursor";
    // Waits for the server's verdict, because the cursor request needs an open font. On an error
    // cursor_ stays XCB_NONE, which a pointer grab accepts.
    Reply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_open_font_checked(connection, font, sizeof kFontName - 1, kFontName)));
    if (error) {
      return;
    }
    cursor_ = xcb_generate_id(connection);
    // The black shape (0, 0, 0) lies on a white mask (0xffff each), so it shows on dark and light
    // screens.
    xcb_create_glyph_cursor(connection, cursor_, font, font, kCrosshairGlyph, kCrosshairGlyph + 1,
                            0, 0, 0, 0xffff, 0xffff, 0xffff);
    // The cursor does not need the font once it is created.
    xcb_close_font(connection, font);
  }
  ~Crosshair() {
    if (cursor_ != XCB_NONE) {
      xcb_free_cursor(connection_, cursor_);
      // Freeing the cursor has no reply to wait for, so without a flush the request could sit in
      // xcb's output buffer.
      xcb_flush(connection_);
    }
  }
  Crosshair(const Crosshair&) = delete;
  Crosshair& operator=(const Crosshair&) = delete;

  xcb_cursor_t get() const { return cursor_; }

private:
  xcb_connection_t* connection_;
  xcb_cursor_t cursor_ = XCB_NONE;
};

std::string describeGrabStatus(std::uint8_t status) {
  switch (status) {
  case XCB_GRAB_STATUS_ALREADY_GRABBED:
    return "another program holds it";
  case XCB_GRAB_STATUS_INVALID_TIME:
    return "invalid time";
  case XCB_GRAB_STATUS_NOT_VIEWABLE:
    return "the root window is not viewable";
  case XCB_GRAB_STATUS_FROZEN:
    return "it is frozen by another grab";
  default:
    return "status " + std::to_string(status);
  }
}

// Retries `attempt` (which answers a grab status, or nothing when the server did not reply)
// until it succeeds or the patience runs out.
template <typename Attempt>
std::expected<void, std::string>
grabWithPatience(const char* what, std::chrono::milliseconds patience, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    // The deadline is checked after the attempt, so even a patience of zero tries once. Pointer
    // and keyboard each get the full patience, so with the default 1500 ms both together can take
    // about 3 s.
    const std::optional<std::uint8_t> status = attempt();
    if (!status) {
      return std::unexpected(std::string("cannot grab the ") + what +
                             ": no reply from the X server");
    }
    if (*status == XCB_GRAB_STATUS_SUCCESS) {
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::string("cannot grab the ") + what + ": " +
                             describeGrabStatus(*status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Every keycode that produces Escape in any column of the current keyboard mapping.
std::vector<xcb_keycode_t> escapeKeycodes(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  std::vector<xcb_keycode_t> keycodes;
  // Without a mapping the list is empty: Escape then does not cancel, but a right click still
  // does.
  if (!mapping || mapping->keysyms_per_keycode == 0) {
    return keycodes;
  }
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
  // The keysyms lie in rows of keysyms_per_keycode. With min_keycode 8 and 7 per keycode, index 7
  // belongs to keycode 8 + 7 / 7 = 9. A keycode with Escape in two columns is listed twice, which
  // contains() does not mind.
  for (int i = 0; i < total; ++i) {
    if (keysyms[i] == kEscapeKeysym) {
      keycodes.push_back(
          static_cast<xcb_keycode_t>(setup->min_keycode + i / mapping->keysyms_per_keycode));
    }
  }
  return keycodes;
}

bool contains(const std::vector<xcb_keycode_t>& keycodes, xcb_keycode_t keycode) {
  for (const xcb_keycode_t candidate : keycodes) {
    if (candidate == keycode) {
      return true;
    }
  }
  return false;
}

} // namespace

std::expected<screenshot::Rectangle, std::string>
SelectArea(const screenshot::detail::X11Connection& connection, const SelectionOptions& options) {
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = connection.root();
  // Declared before grabs so that it is destroyed after them: the cursor is freed once the pointer
  // grab using it is gone.
  const Crosshair crosshair(c);
  Grabs grabs(c);

  auto pointer =
      grabWithPatience("pointer", options.grabPatience, [&]() -> std::optional<std::uint8_t> {
        // While the grab holds, button events come here and not to the windows under the pointer.
        // Motion is not asked for, since only the two ends of the drag matter.
        Reply<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
            c,
            xcb_grab_pointer(c, 0, root,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, crosshair.get(),
                             XCB_CURRENT_TIME),
            nullptr));
        if (!reply) {
          return std::nullopt;
        }
        return reply->status;
      });
  if (!pointer) {
    return std::unexpected(pointer.error());
  }
  // Noted at once, so that a failed keyboard grab below still releases the pointer.
  grabs.holdPointer();

  auto keyboard =
      grabWithPatience("keyboard", options.grabPatience, [&]() -> std::optional<std::uint8_t> {
        Reply<xcb_grab_keyboard_reply_t> reply(
            xcb_grab_keyboard_reply(c,
                                    xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr));
        if (!reply) {
          return std::nullopt;
        }
        return reply->status;
      });
  if (!keyboard) {
    return std::unexpected(keyboard.error());
  }
  grabs.holdKeyboard();

  std::vector<xcb_keycode_t> escape = escapeKeycodes(c);
  std::optional<Point> press;
  while (true) {
    // Blocks without a time limit; null means the connection broke.
    Reply<xcb_generic_event_t> event(xcb_wait_for_event(c));
    if (!event) {
      return std::unexpected("lost the connection to the X server");
    }
    // The top bit only marks events sent by a client with SendEvent. An X error has type 0 and
    // ends in the default case.
    switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS: {
      const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event.get());
      if (button->detail == kRightButton) {
        return std::unexpected("selection cancelled");
      }
      // The first left press fixes the corner; the middle button and the wheel are ignored.
      if (button->detail == kLeftButton && !press) {
        press = Point{button->root_x, button->root_y};
      }
      break;
    }
    case XCB_BUTTON_RELEASE: {
      const auto* button = reinterpret_cast<const xcb_button_release_event_t*>(event.get());
      // A left button already down when the grab began sends a release without a press, which must
      // not end the selection.
      if (button->detail != kLeftButton || !press) {
        break;
      }
      grabs.release();
      const auto region = RegionBetween(*press, Point{button->root_x, button->root_y},
                                        connection.screen()->width_in_pixels,
                                        connection.screen()->height_in_pixels);
      // A plain click ends here: press and release at one point give no width or height.
      if (!region) {
        return std::unexpected("selection cancelled: no area was selected");
      }
      return *region;
    }
    case XCB_KEY_PRESS: {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
      // Compared by keycode alone, so Escape cancels with modifiers held as well.
      if (contains(escape, key->detail)) {
        return std::unexpected("selection cancelled");
      }
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get());
      // A new keyboard layout can move Escape to another key; modifier and pointer mapping changes
      // cannot.
      if (mapping->request == XCB_MAPPING_KEYBOARD) {
        escape = escapeKeycodes(c);
      }
      break;
    }
    default:
      break;
    }
  }
}

} // namespace screencapture
