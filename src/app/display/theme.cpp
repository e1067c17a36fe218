#include "app/display/theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <atomic>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <future>
#include <map>
#include <memory>

#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/display/theme_style.h"
#include "ui/deferred_icons.h"
#include "ui/layout_helpers.h"

namespace app {
namespace {

struct ColourPair {
  QColor light;
  QColor dark;
};

const std::map<QString, ColourPair>& ownColours() {
  static const std::map<QString, ColourPair> colours = {
      {"background", {QColor(248, 250, 255), QColor(26, 27, 35)}},
      {"foreground", {QColor(45, 49, 70), QColor(248, 249, 250)}},
      {"primary", {QColor(33, 150, 243), QColor(33, 150, 243)}},
      {"button", {QColor(33, 150, 243), QColor(33, 150, 243)}},
      {"hover", {QColor(232, 234, 239), QColor(61, 65, 86)}},
      {"pressed", {QColor(216, 218, 223), QColor(77, 81, 102)}},
      {"shadow", {QColor(0, 0, 0, 48), QColor(0, 0, 0, 96)}},
      {"menuBackground", {QColor(255, 255, 255), QColor(45, 49, 70)}},
      {"inputBackground", {QColor(255, 255, 255), QColor(45, 49, 70)}},
      {"overlayBackground", {QColor(255, 255, 255, 240), QColor(45, 49, 70, 240)}},
  };
  return colours;
}

// The stock palettes for every name the program does not set itself.
const std::map<QString, ColourPair>& stockColours() {
  static const std::map<QString, ColourPair> colours = {
      {"hyperlink", {QColor(0, 108, 255), QColor(51, 153, 255)}},
      {"disabled", {QColor(0, 0, 0, 66), QColor(255, 255, 255, 66)}},
      {"disabledButton", {QColor(229, 229, 229), QColor(38, 38, 38)}},
      {"error", {QColor(244, 67, 54), QColor(244, 67, 54)}},
      {"success", {QColor(67, 244, 54), QColor(67, 244, 54)}},
      {"warning", {QColor(255, 152, 0), QColor(255, 152, 0)}},
      {"focus", {QColor(0, 108, 255, 42), QColor(0, 108, 255, 42)}},
      {"selection", {QColor(0, 108, 255, 63), QColor(0, 108, 255, 63)}},
      {"separator", {QColor(227, 227, 227), QColor(0, 0, 0)}},
      {"scrollBar", {QColor(0, 0, 0, 153), QColor(255, 255, 255, 153)}},
      {"placeholder", {QColor(136, 136, 136), QColor(178, 178, 178)}},
      {"inputBorder", {QColor(243, 243, 243), QColor(57, 57, 58)}},
      {"headerBackground", {QColor(245, 245, 245), QColor(27, 27, 27)}},
  };
  return colours;
}

} // namespace

QColor adaptiveTheme::Color(const QString& name, Variant /*variant*/) const {
  for (const auto* table : {&ownColours(), &stockColours()}) {
    if (auto found = table->find(name); found != table->end()) {
      return isLight ? found->second.light : found->second.dark;
    }
  }
  return isLight ? QColor(Qt::black) : QColor(Qt::white);
}

float adaptiveTheme::Size(const QString& name) const {
  if (name == QLatin1String("text")) {
    return 15;
  }
  if (name == QLatin1String("padding")) {
    return ui::kThemePadding;
  }
  if (name == QLatin1String("iconInline")) {
    return 24;
  }
  static const std::map<QString, float> stockSizes = {
      {"captionText", 11}, {"headingText", 24}, {"subHeadingText", 18}, {"innerPadding", 8},
      {"lineSpacing", 4},  {"scrollBar", 16},   {"scrollBarSmall", 3},  {"separator", 1},
      {"inputBorder", 1},  {"inputRadius", 5},  {"selectionRadius", 3}, {"lineWidth", 1},
  };
  if (auto found = stockSizes.find(name); found != stockSizes.end()) {
    return found->second;
  }
  return 4;
}

QIcon adaptiveTheme::Icon(const QString& name) const {
  struct IconSource {
    const char* themeName;
    QStyle::StandardPixmap fallback;
  };
  static const std::map<QString, IconSource> icons = {
      {"documentCreate", {"document-new", QStyle::SP_FileIcon}},
      {"viewFullScreen", {"view-fullscreen", QStyle::SP_TitleBarMaxButton}},
      {"viewRefresh", {"view-refresh", QStyle::SP_BrowserReload}},
      {"visibility", {"view-visible", QStyle::SP_DesktopIcon}},
      {"mailSend", {"mail-send", QStyle::SP_ArrowRight}},
  };
  auto found = icons.find(name);
  if (found == icons.end()) {
    return ui::deferredIcon([name] { return QIcon::fromTheme(name); });
  }
  return ui::deferredIcon([source = found->second] {
    return QIcon::fromTheme(QString::fromLatin1(source.themeName),
                            QApplication::style()->standardIcon(source.fallback));
  });
}

QFont adaptiveTheme::Font(TextStyle style) const {
  QFont font = QApplication::font();
  switch (style) {
  case TextStyle::Bold:
    font.setBold(true);
    break;
  case TextStyle::Italic:
    font.setItalic(true);
    break;
  case TextStyle::Monospace:
    font.setFamily(QStringLiteral("monospace"));
    break;
  case TextStyle::Regular:
    break;
  }
  return font;
}

QPalette adaptiveTheme::palette() const {
  const auto colour = [this](const char* name) {
    return Color(QString::fromLatin1(name), Variant::Dark);
  };
  // Roles the table does not speak for start from the stock palette of the same brightness.
  static const QPalette stock = [] {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
  }();
  QPalette palette = stock;
  if (!isLight) {
    palette.setColor(QPalette::Light, QColor(75, 75, 90));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 72));
    palette.setColor(QPalette::Mid, QColor(45, 45, 55));
    palette.setColor(QPalette::Dark, QColor(20, 20, 26));
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
  }
  palette.setColor(QPalette::Window, colour("background"));
  palette.setColor(QPalette::WindowText, colour("foreground"));
  palette.setColor(QPalette::Base, colour("inputBackground"));
  palette.setColor(QPalette::AlternateBase, colour("hover"));
  palette.setColor(QPalette::Text, colour("foreground"));
  palette.setColor(QPalette::Button, colour("hover"));
  palette.setColor(QPalette::ButtonText, colour("foreground"));
  palette.setColor(QPalette::Highlight, colour("primary"));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, colour("overlayBackground"));
  palette.setColor(QPalette::ToolTipText, colour("foreground"));
  palette.setColor(QPalette::Shadow, colour("shadow"));
  palette.setColor(QPalette::Link, colour("hyperlink"));
  palette.setColor(QPalette::LinkVisited, colour("hyperlink"));
  palette.setColor(QPalette::PlaceholderText, colour("placeholder"));
  return palette;
}

QFont adaptiveTheme::applicationFont() const {
  QFont font = QApplication::font();
  // Emoji, in the buttons and the texts, come from the colour emoji font. Named right after the
  // text font, it is found at once; otherwise every emoji character first has fontconfig's whole
  // fallback list tried, loading fonts that lack it. The text font must be named by the family
  // fontconfig really draws it with: the toolkit's default is an alias ("Sans Serif"), which a
  // list of families cannot match, so the emoji font would become the text font and draw every
  // digit and space it has.
  const QString emoji = QStringLiteral("Noto Color Emoji");
  if (!font.families().contains(emoji)) {
    font.setFamilies({matchedFontFamily(font.families().value(0, font.family())), emoji});
  }
  // The theme's one text size for every widget.
  font.setPixelSize(static_cast<int>(Size(QStringLiteral("text"))));
  return font;
}

namespace {

QString fontconfigMatch(const QString& family) {
  FcPattern* pattern = FcPatternCreate();
  const QByteArray name = family.toUtf8();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  QString matched = family;
  FcChar8* matchedName = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &matchedName) == FcResultMatch) {
    matched = QString::fromUtf8(reinterpret_cast<const char*>(matchedName));
  }
  if (match != nullptr) {
    FcPatternDestroy(match);
  }
  return matched;
}

// The toolkit's default family, matched ahead by the start-up's font thread.
struct PrefetchedMatch {
  std::promise<QString> promise;
  std::shared_future<QString> match = promise.get_future().share();
  std::atomic<bool> started{false};
};

PrefetchedMatch& prefetched() {
  static PrefetchedMatch instance;
  return instance;
}

} // namespace

void startFontMatchPrefetch() {
  prefetched().started = true;
}

void prefetchFontMatch() {
  prefetched().promise.set_value(fontconfigMatch(QString::fromLatin1(kDefaultTextFamily)));
}

QString matchedFontFamily(const QString& family) {
  // Loading fontconfig's configuration takes milliseconds the window's first frame should not
  // wait for twice: the font thread that loads it anyway matches the default meanwhile.
  if (family == QLatin1String(kDefaultTextFamily) && prefetched().started) {
    return prefetched().match.get();
  }
  return fontconfigMatch(family);
}

ThemeColours adaptiveTheme::styleColours() const {
  const auto c = [this](const char* name) {
    return Color(QString::fromLatin1(name), Variant::Dark);
  };
  return {.text = c("foreground"),
          .buttonGround = c("hover"),
          .buttonActive = c("pressed"),
          .buttonEdge = c("button"),
          .accent = c("primary"),
          .accentHover = c("primary").darker(115),
          .lowHover = c("hover"),
          .link = c("hyperlink"),
          .disabledText = c("disabled"),
          .cardGround = c("menuBackground"),
          .inputGround = c("inputBackground"),
          .inputEdge = c("inputBorder")};
}

namespace {

// The classes the toolkit may give a font of their own (from the desktop's theme): the theme's
// text size holds for them too.
void sizeClassFonts(int pixelSize) {
  static const char* const classes[] = {"QMenu",
                                        "QMenuBar",
                                        "QMenuItem",
                                        "QMessageBox",
                                        "QLabel",
                                        "QTipLabel",
                                        "QStatusBar",
                                        "QDockWidgetTitle",
                                        "QPushButton",
                                        "QCheckBox",
                                        "QRadioButton",
                                        "QToolButton",
                                        "QAbstractItemView",
                                        "QListView",
                                        "QHeaderView",
                                        "QComboMenuItem",
                                        "QComboLineEdit",
                                        "QMdiSubWindowTitleBar"};
  for (const char* name : classes) {
    QFont font = QApplication::font(name);
    if (font.pixelSize() != pixelSize) {
      font.setPixelSize(pixelSize);
      QApplication::setFont(font, name);
    }
  }
}

// `palette` on a ground of `ground`: the shades a style and a document's rules draw with follow.
QPalette onGround(QPalette palette, const QColor& ground) {
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, ground);
  }
  palette.setColor(QPalette::Light, ground.lighter(115));
  palette.setColor(QPalette::Midlight, ground.lighter(107));
  palette.setColor(QPalette::Dark, ground.darker(150));
  palette.setColor(QPalette::Shadow, ground.darker(300));
  return palette;
}

// Menus and tooltips sit on grounds of their own, inputs on theirs. In inputs a placeholder is
// the text colour half seen, and what cannot be typed into now shows it in its text.
void setClassPalettes(const QPalette& palette, const ThemeColours& colours) {
  // Menus share the title card's ground.
  const QPalette menus = onGround(palette, colours.cardGround);
  QApplication::setPalette(menus, "QMenu");
  QApplication::setPalette(menus, "QMenuBar");
  QToolTip::setPalette(onGround(palette, palette.color(QPalette::ToolTipBase)));
  // A text view passes its palette on to its scroll bars, which keep the window's shades: only
  // the shade its document draws rules with follows the input's ground.
  QPalette inputs = palette;
  inputs.setColor(QPalette::Dark, onGround(palette, colours.inputGround).color(QPalette::Dark));
  QColor placeholder = colours.text;
  placeholder.setAlpha(128);
  inputs.setColor(QPalette::PlaceholderText, placeholder);
  QApplication::setPalette(inputs, "QTextEdit");
  QApplication::setPalette(inputs, "QPlainTextEdit");
  inputs = onGround(inputs, colours.inputGround);
  inputs.setColor(QPalette::Disabled, QPalette::Text, colours.disabledText);
  QApplication::setPalette(inputs, "QLineEdit");
  inputs.setColor(QPalette::Disabled, QPalette::ButtonText, colours.disabledText);
  QApplication::setPalette(inputs, "QComboBox");
}

} // namespace

void adaptiveTheme::installOn(QApplication& application) const {
  auto* style = dynamic_cast<ThemeStyle*>(application.style());
  const bool fresh = style == nullptr;
  if (fresh) {
    style = new ThemeStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  const ThemeColours drawn = styleColours();
  style->setColours(drawn);
  if (fresh) {
    application.setStyle(style);
  }
  const QFont font = applicationFont();
  application.setFont(font);
  sizeClassFonts(font.pixelSize());
  const QPalette colours = palette();
  application.setPalette(colours);
  setClassPalettes(colours, drawn);
}

void toggleTheme(QApplication& application) {
  AppState& s = state();
  s.isLightMode = !s.isLightMode;
  if (!s.currentTheme) {
    s.currentTheme = std::make_shared<adaptiveTheme>(s.isLightMode);
  }
  s.currentTheme->isLight = s.isLightMode;
  s.currentTheme->installOn(application);
  logLine(s.isLightMode ? "Theme switched to light mode" : "Theme switched to dark mode");
}

} // namespace app
