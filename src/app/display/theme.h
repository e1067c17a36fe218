#pragma once

// The adaptive light/dark theme and the Settings ▸ "Toggle Light/Dark Mode" switch.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QApplication;
class QPushButton;

namespace app {

struct ThemeColours;

// The program's own look: a blue accent on a cool light or dark ground. Named colours and sizes
// follow the vocabulary of the rest of the program; whatever the table lacks comes from stock
// light/dark palettes.
class adaptiveTheme {
public:
  enum class Variant { Dark, Light };
  enum class TextStyle { Regular, Bold, Italic, Monospace };

  explicit adaptiveTheme(bool light) : isLight(light) {}

  // `variant` (the desktop's preference) is ignored on purpose: the user's toggle alone decides.
  QColor Color(const QString& name, Variant variant) const;
  float Size(const QString& name) const;
  QIcon Icon(const QString& name) const;
  QFont Font(TextStyle style) const;

  // The whole application's palette, widget style and base font for the current state.
  QPalette palette() const;
  QFont applicationFont() const;
  ThemeColours styleColours() const;
  void installOn(QApplication& application) const;

  bool isLight;
};

// The family fontconfig draws `family` with: itself when installed, the real family behind an
// alias such as "Sans Serif", else the nearest installed one.
QString matchedFontFamily(const QString& family);

// The toolkit's default text family where no desktop theme names one.
inline constexpr const char* kDefaultTextFamily = "Sans Serif";
// Start-up, before the font thread starts: the match of kDefaultTextFamily will come from
// prefetchFontMatch, which that thread calls once fontconfig is loaded.
void startFontMatchPrefetch();
void prefetchFontMatch();

// Settings → "Toggle Light/Dark Mode".
void toggleTheme(QApplication& application);

} // namespace app
