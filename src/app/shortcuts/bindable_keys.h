#pragma once

// The keys a global shortcut can be bound to, as X and xkbcommon know them: the letters, the
// digits, F1 to F24 and a few keys of their own. Both the X11 grab and the desktop's portal take
// exactly these, so a key the dialog accepts works the same on either.

#include <QString>
#include <cstdint>
#include <optional>

namespace app::shortcuts {

struct BindableKey {
  std::uint32_t keysym; // X's number for the key
  QString name;         // xkbcommon's name: XKB_KEY_<name>; letters are the unshifted ones
};

// The key behind a Qt key code; nothing for a key that cannot be bound.
std::optional<BindableKey> bindableKey(int qtKey);

} // namespace app::shortcuts
