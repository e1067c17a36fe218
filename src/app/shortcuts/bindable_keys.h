#pragma once

// The keys a global shortcut can be bound to, as X and xkbcommon know them: the letters, the
// digits, F1 to F24 and a few keys of their own. Both the X11 grab and the desktop's portal take
// exactly these, so a key the dialog accepts works the same on either.

#include <QKeySequence>
#include <QString>
#include <cstdint>
#include <optional>

namespace app::shortcuts {

struct BindableKey {
  std::uint32_t keysym; // X's number for the key
  QString name;         // xkbcommon's name: XKB_KEY_<name>; letters are the unshifted ones
};

struct BindableChord {
  BindableKey key;
  Qt::KeyboardModifiers modifiers;
};
// The key and modifiers of a one-key sequence such as Meta+Shift+S; nothing for an empty
// sequence, a chord of several keys or a key that cannot be bound.
std::optional<BindableChord> bindableChord(const QKeySequence& sequence);

} // namespace app::shortcuts
