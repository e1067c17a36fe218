#include "app/shortcuts/portal_trigger.h"

#include "app/shortcuts/bindable_keys.h"

namespace app::shortcuts {

std::optional<QString> portalTrigger(const QKeySequence& sequence) {
  if (sequence.count() != 1) {
    return std::nullopt;
  }
  const QKeyCombination combination = sequence[0];
  const auto key = bindableKey(combination.key());
  if (!key) {
    return std::nullopt;
  }
  // In the order the shortcuts format lists them.
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  QString trigger;
  for (const auto& [modifier, text] :
       {std::pair{Qt::ControlModifier, "CTRL+"}, std::pair{Qt::AltModifier, "ALT+"},
        std::pair{Qt::ShiftModifier, "SHIFT+"}, std::pair{Qt::MetaModifier, "LOGO+"}}) {
    if (modifiers.testFlag(modifier)) {
      trigger += QLatin1String(text);
    }
  }
  return trigger + key->name;
}

} // namespace app::shortcuts
