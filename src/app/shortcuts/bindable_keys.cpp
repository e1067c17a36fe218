/*
 * Turns a one-chord key sequence into the X keysym, the key name and the modifiers needed to bind
 * it. Letters, digits and function keys are computed from their contiguous Qt codes, the others
 * come from a small table, and a key found in neither gives nothing.
 */
#include "app/shortcuts/bindable_keys.h"

#include <utility>

namespace app::shortcuts {
namespace {

struct NamedKey {
  int qtKey;
  std::uint32_t keysym;
  const char* name;
};

constexpr NamedKey kOwnKeys[] = {
    {Qt::Key_Print, 0xff61, "Print"}, {Qt::Key_Space, 0x20, "space"},
    {Qt::Key_Pause, 0xff13, "Pause"}, {Qt::Key_Insert, 0xff63, "Insert"},
    {Qt::Key_Home, 0xff50, "Home"},   {Qt::Key_End, 0xff57, "End"},
};

// The key behind a Qt key code; nothing for a key that cannot be bound.
std::optional<BindableKey> bindableKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    // Qt's letter codes are those of the capitals, while the unshifted keysym is the small letter:
    // Key_S is 18 past Key_A, and 'a' + 18 is 's'.
    const char16_t letter = static_cast<char16_t>(u'a' + (qtKey - Qt::Key_A));
    return BindableKey{letter, QString(QChar(letter))};
  }
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
    return BindableKey{static_cast<std::uint32_t>(qtKey), QString(QChar(qtKey))};
  }
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
    // Counted from zero: F5 gives 4, hence keysym 0xffbe + 4 = 0xffc2 and the name "F5".
    const int number = qtKey - Qt::Key_F1;
    return BindableKey{static_cast<std::uint32_t>(0xffbe + number),
                       QStringLiteral("F%1").arg(number + 1)};
  }
  for (const NamedKey& key : kOwnKeys) {
    if (key.qtKey == qtKey) {
      return BindableKey{key.keysym, QString::fromLatin1(key.name)};
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<BindableChord> bindableChord(const QKeySequence& sequence) {
  if (sequence.count() != 1) {
    return std::nullopt;
  }
  const QKeyCombination combination = sequence[0];
  auto key = bindableKey(combination.key());
  if (!key) {
    return std::nullopt;
  }
  // The modifiers are passed on unjudged, so a plain letter without any is accepted too.
  return BindableChord{std::move(*key), combination.keyboardModifiers()};
}

} // namespace app::shortcuts
