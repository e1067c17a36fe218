#pragma once

// Keys as the desktop's GlobalShortcuts portal names them: the freedesktop shortcuts format,
// modifiers (CTRL, ALT, SHIFT, LOGO) and an xkbcommon key name joined by "+", as "SHIFT+LOGO+s".

#include <QKeySequence>
#include <QString>
#include <optional>

namespace app::shortcuts {

// The trigger for a one-key sequence; nothing for an empty sequence, a chord of several keys or a
// key this program does not know the xkbcommon name of (the same keys the X11 grab takes).
std::optional<QString> portalTrigger(const QKeySequence& sequence);

} // namespace app::shortcuts
