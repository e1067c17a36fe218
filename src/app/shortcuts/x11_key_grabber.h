#pragma once

// Keys that work while another program has the focus, on X11: grabs on the root window through a
// connection of our own, read by a socket notifier, so nothing waits in the UI thread.

#include <QKeySequence>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

struct xcb_connection_t;
struct _XCBKeySymbols;

class QSocketNotifier;

namespace app::shortcuts {

// A key with its modifiers as X names them.
struct KeyChord {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0; // XCB_MOD_MASK_* of Shift, Control, Mod1 (Alt), Mod4 (Super)
};
// The chord of a one-key sequence such as Meta+Shift+S; nothing for what X cannot grab
// (no key, or a key this program does not know the X name of).
std::optional<KeyChord> chordOf(const QKeySequence& sequence);

enum class GrabResult { Grabbed, Taken, NotAKey, NoDisplay };

class X11KeyGrabber : public QObject {
public:
  // `pressed` runs on the UI thread with the id of the key pressed.
  explicit X11KeyGrabber(std::function<void(int)> pressed);
  ~X11KeyGrabber() override;
  X11KeyGrabber(const X11KeyGrabber&) = delete;
  X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

  // Grabs `sequence` for `id` (giving up what `id` held before) with every combination of the
  // lock keys (Caps Lock, Num Lock, Scroll Lock), or none of them when another client holds one.
  GrabResult grab(int id, const QKeySequence& sequence);
  void release(int id);

private:
  struct Held {
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0;
  };
  void readEvents();

  std::function<void(int)> pressed_;
  xcb_connection_t* connection_ = nullptr;
  _XCBKeySymbols* symbols_ = nullptr;
  std::uint32_t root_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  std::map<int, Held> held_;
};

} // namespace app::shortcuts
