/*
 * Turns a key sequence into the portal's trigger text: bindableChord accepts or rejects it, then
 * the modifier prefixes are put before the key's name.
 */
#include "app/shortcuts/portal_trigger.h"

#include "app/shortcuts/bindable_keys.h"

namespace app::shortcuts {

std::optional<QString> portalTrigger(const QKeySequence& sequence) {
  const auto chord = bindableChord(sequence);
  if (!chord) {
    return std::nullopt;
  }
  // In the order the shortcuts format lists them.
  QString trigger;
  // Meta+Shift+S passes Shift before Meta, so the prefix is SHIFT+LOGO+.
  for (const auto& [modifier, text] :
       {std::pair{Qt::ControlModifier, "CTRL+"}, std::pair{Qt::AltModifier, "ALT+"},
        std::pair{Qt::ShiftModifier, "SHIFT+"}, std::pair{Qt::MetaModifier, "LOGO+"}}) {
    if (chord->modifiers.testFlag(modifier)) {
      trigger += QLatin1String(text);
    }
  }
  return trigger + chord->key.name;
}

} // namespace app::shortcuts
