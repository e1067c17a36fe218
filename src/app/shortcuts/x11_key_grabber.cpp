/*
 * Grabs keys on the X root window and reports presses by id. grab() turns a sequence into a keysym
 * and modifier mask, then a keycode, and records it in held_ once the server has accepted every
 * lock variant. The socket notifier wakes readEvents(), which strips the lock bits from a press
 * and looks the rest up in held_. Without a connection, grab() answers NoDisplay and release()
 * does nothing.
 */
#include "app/shortcuts/x11_key_grabber.h"

#include <QSocketNotifier>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "app/shortcuts/bindable_keys.h"

namespace app::shortcuts {
namespace {

// Num Lock is Mod2 and Scroll Lock Mod5 on every usual keymap.
constexpr std::uint16_t kLockMasks[] = {XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_5};
constexpr std::uint16_t kAllLocks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | XCB_MOD_MASK_5;

// Every combination of the lock keys: a grab matches only the exact modifier state.
std::vector<std::uint16_t> lockCombinations() {
  std::vector<std::uint16_t> combinations;
  // Each bit of the counter picks one lock mask, so 0 to 7 covers all eight sets: 0 is no lock, 5
  // (binary 101) is Lock with Mod5.
  for (unsigned bits = 0; bits < (1U << std::size(kLockMasks)); ++bits) {
    std::uint16_t mask = 0;
    for (std::size_t i = 0; i < std::size(kLockMasks); ++i) {
      if ((bits & (1U << i)) != 0) {
        mask |= kLockMasks[i];
      }
    }
    combinations.push_back(mask);
  }
  return combinations;
}

} // namespace

std::optional<KeyChord> chordOf(const QKeySequence& sequence) {
  const auto chord = bindableChord(sequence);
  if (!chord) {
    return std::nullopt;
  }
  std::uint16_t modifiers = 0;
  const Qt::KeyboardModifiers qt = chord->modifiers;
  if (qt & Qt::ShiftModifier) {
    modifiers |= XCB_MOD_MASK_SHIFT;
  }
  if (qt & Qt::ControlModifier) {
    modifiers |= XCB_MOD_MASK_CONTROL;
  }
  if (qt & Qt::AltModifier) {
    modifiers |= XCB_MOD_MASK_1;
  }
  if (qt & Qt::MetaModifier) {
    modifiers |= XCB_MOD_MASK_4;
  }
  return KeyChord{chord->key.keysym, modifiers};
}

X11KeyGrabber::X11KeyGrabber(std::function<void(int)> pressed) : pressed_(std::move(pressed)) {
  connection_ = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, which still has to be disconnected; the null
  // pointer then marks the grabber as without a display.
  if (xcb_connection_has_error(connection_) != 0) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return;
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  symbols_ = xcb_key_symbols_alloc(connection_);
  notifier_ =
      new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

X11KeyGrabber::~X11KeyGrabber() {
  if (connection_ == nullptr) {
    return;
  }
  // The notifier watches the connection's descriptor, so it goes before the disconnect closes it.
  delete notifier_;
  xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_); // the server drops the grabs with the connection
}

GrabResult X11KeyGrabber::grab(int id, const QKeySequence& sequence) {
  // Comes before every check, so a failed grab leaves the id with no key.
  release(id);
  if (connection_ == nullptr) {
    return GrabResult::NoDisplay;
  }
  const auto chord = chordOf(sequence);
  if (!chord) {
    return GrabResult::NotAKey;
  }
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols_, chord->keysym), &std::free);
  // The keycode list ends with XCB_NO_SYMBOL, so that value in front means no key of the current
  // keymap yields the keysym.
  if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
    return GrabResult::NotAKey;
  }
  const xcb_keycode_t keycode = codes.get()[0];
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t locks : lockCombinations()) {
    // All requests are queued before the first check waits for a reply, which spares a round trip
    // per variant.
    cookies.push_back(xcb_grab_key_checked(connection_, 1, root_,
                                           static_cast<std::uint16_t>(chord->modifiers | locks),
                                           keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool taken = false;
  for (const xcb_void_cookie_t& cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      taken = true;
      std::free(error);
    }
  }
  if (taken) {
    // What was grabbed of it goes back: half a key would work only with some locks on.
    for (std::uint16_t locks : lockCombinations()) {
      xcb_ungrab_key(connection_, keycode, root_,
                     static_cast<std::uint16_t>(chord->modifiers | locks));
    }
    xcb_flush(connection_);
    return GrabResult::Taken;
  }
  held_[id] = {keycode, chord->modifiers};
  // The round trips above may have queued events that the socket will not announce again.
  QMetaObject::invokeMethod(
      this, [this] { readEvents(); }, Qt::QueuedConnection);
  return GrabResult::Grabbed;
}

void X11KeyGrabber::release(int id) {
  const auto it = held_.find(id);
  if (it == held_.end() || connection_ == nullptr) {
    return;
  }
  for (std::uint16_t locks : lockCombinations()) {
    xcb_ungrab_key(connection_, it->second.keycode, root_,
                   static_cast<std::uint16_t>(it->second.modifiers | locks));
  }
  xcb_flush(connection_);
  held_.erase(it);
}

void X11KeyGrabber::readEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks events sent by another client through SendEvent; masking it leaves the
    // event type.
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
      // Bits above 0xff are pointer buttons. Shift with Num Lock arrives as 0x11 and becomes 0x01,
      // the form held_ stores.
      const std::uint16_t modifiers = press->state & ~kAllLocks & 0xff;
      for (const auto& [id, held] : held_) {
        if (held.keycode == press->detail && held.modifiers == modifiers) {
          pressed_(id);
          // Leaving at once means held_ is not walked further after a callback that may have
          // changed it.
          break;
        }
      }
    }
    std::free(event);
  }
}

} // namespace app::shortcuts
