#include "app/shortcuts/portal_trigger.h"

namespace app::shortcuts {
namespace {

// xkbcommon's keysym names (XKB_KEY_* without the prefix); letters are the unshifted keysyms.
std::optional<QString> keyName(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    return QString(QChar(u'a' + (key - Qt::Key_A)));
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return QString(QChar(u'0' + (key - Qt::Key_0)));
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
  }
  switch (key) {
  case Qt::Key_Print:
    return QStringLiteral("Print");
  case Qt::Key_Space:
    return QStringLiteral("space");
  case Qt::Key_Pause:
    return QStringLiteral("Pause");
  case Qt::Key_Insert:
    return QStringLiteral("Insert");
  case Qt::Key_Home:
    return QStringLiteral("Home");
  case Qt::Key_End:
    return QStringLiteral("End");
  default:
    return std::nullopt;
  }
}

} // namespace

std::optional<QString> portalTrigger(const QKeySequence& sequence) {
  if (sequence.count() != 1) {
    return std::nullopt;
  }
  const QKeyCombination combination = sequence[0];
  const auto name = keyName(combination.key());
  if (!name) {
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
  return trigger + *name;
}

} // namespace app::shortcuts
