/*
 * Checks the colours, sizes, fonts and drawing that the theme gives to widgets. Some tests ask
 * adaptiveTheme directly for a named colour or size; the others build a RunningApp first, because
 * they look at the style and palettes installed on the QApplication. toggleTheme changes the
 * shared app::state().isLightMode and the application palette together, so tests covering both
 * palettes run two rounds and toggle at the end of each, which leaves the theme as it was found.
 * Expected values are fixed numbers, colours from adaptiveTheme or sizes worked out from the font
 * in use.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include "app/common/app_state.h"
#include "app/display/theme.h"
#include "app/display/theme_style.h"
#include "app_test_helpers.h"
#include "support/stdout_capture.h"
#include "ui/button_importance.h"

using app::adaptiveTheme;
using testing_support::RunningApp;
using testing_support::StdoutCapture;

namespace {

// Read afresh on each call: a colour kept from before a toggle would belong to the old palette.
QColor windowColour() {
  return QApplication::palette().color(QPalette::Window);
}
QColor textColour() {
  return QApplication::palette().color(QPalette::WindowText);
}

// One row of the table: the name asked for, then the colour expected from a theme built light and
// from one built dark.
struct ColourCase {
  const char* name;
  QColor light;
  QColor dark;
};

} // namespace

TEST(AdaptiveTheme, ColourTableInBothPalettes) {
  const std::vector<ColourCase> cases = {
      {"background", QColor(248, 250, 255), QColor(26, 27, 35)},
      {"foreground", QColor(45, 49, 70), QColor(248, 249, 250)},
      {"primary", QColor(33, 150, 243), QColor(33, 150, 243)},
      {"button", QColor(33, 150, 243), QColor(33, 150, 243)},
      {"hover", QColor(232, 234, 239), QColor(61, 65, 86)},
      {"pressed", QColor(216, 218, 223), QColor(77, 81, 102)},
      {"shadow", QColor(0, 0, 0, 48), QColor(0, 0, 0, 96)},
      {"menuBackground", QColor(255, 255, 255), QColor(45, 49, 70)},
      {"inputBackground", QColor(255, 255, 255), QColor(45, 49, 70)},
      {"overlayBackground", QColor(255, 255, 255, 240), QColor(45, 49, 70, 240)},
  };
  // The constructor's flag decides the colour and the variant changes nothing. For "hover",
  // adaptiveTheme(true) must return (232, 234, 239) even when the Dark variant is requested.
  for (const auto& c : cases) {
    for (auto variant : {adaptiveTheme::Variant::Dark, adaptiveTheme::Variant::Light}) {
      EXPECT_EQ(adaptiveTheme(true).Color(c.name, variant), c.light) << c.name;
      EXPECT_EQ(adaptiveTheme(false).Color(c.name, variant), c.dark) << c.name;
    }
  }
  // A name outside the table follows the palette in use, not the variant asked for.
  EXPECT_EQ(adaptiveTheme(true).Color("error", adaptiveTheme::Variant::Dark),
            adaptiveTheme(true).Color("error", adaptiveTheme::Variant::Light));
  EXPECT_EQ(adaptiveTheme(true).Color("separator", adaptiveTheme::Variant::Dark),
            adaptiveTheme(true).Color("separator", adaptiveTheme::Variant::Light));
  // The equalities above would also hold for a colour that is the same everywhere; this shows that
  // "separator" does differ between the palettes.
  EXPECT_NE(adaptiveTheme(true).Color("separator", adaptiveTheme::Variant::Dark),
            adaptiveTheme(false).Color("separator", adaptiveTheme::Variant::Dark));
}

TEST(AdaptiveTheme, Sizes) {
  // The same four numbers must come from both themes, so a toggle gives a layout no reason to
  // move.
  for (bool light : {true, false}) {
    const adaptiveTheme theme(light);
    EXPECT_EQ(theme.Size("text"), 15.0F);
    EXPECT_EQ(theme.Size("padding"), 12.0F);
    EXPECT_EQ(theme.Size("iconInline"), 24.0F);
    EXPECT_EQ(theme.Size("headingText"), 24.0F);
  }
}

TEST(AdaptiveTheme, StartsDarkAndToggles) {
  RunningApp running;
  EXPECT_EQ(windowColour(), QColor(26, 27, 35));
  EXPECT_EQ(textColour(), QColor(248, 249, 250));

  // Capturing starts once the application is up, so the comparison at the end sees the toggle
  // lines and nothing printed during the start.
  StdoutCapture output;
  app::toggleTheme(*qApp);
  EXPECT_EQ(windowColour(), QColor(248, 250, 255));
  EXPECT_EQ(textColour(), QColor(45, 49, 70));
  EXPECT_TRUE(app::state().isLightMode);
  // The second switch goes through the menu entry, which has to end in the same palette change and
  // log line as the direct call.
  testing_support::FindMenuAction(running.window(), "Settings", "Toggle Light/Dark Mode")
      ->trigger();
  EXPECT_EQ(windowColour(), QColor(26, 27, 35));
  EXPECT_EQ(output.stop(), "Theme switched to light mode\nTheme switched to dark mode\n");
}

// The three emphasis levels must be told apart at a glance in both palettes: compare the
// background each one is drawn with.
TEST(AdaptiveTheme, ImportanceLevelsLookDistinct) {
  RunningApp running;
  for (int round = 0; round < 2; ++round) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    std::vector<QPushButton*> buttons;
    for (auto importance : {ui::Importance::High, ui::Importance::Medium, ui::Importance::Low}) {
      // Blank text keeps glyphs out of the middle of the button, so the pixel sampled there below
      // is background.
      auto* button = new QPushButton("      ");
      ui::setButtonImportance(button, importance);
      layout->addWidget(button);
      buttons.push_back(button);
    }
    host.resize(200, 150);
    host.show();
    std::vector<QRgb> centres;
    for (QPushButton* button : buttons) {
      const QImage image = button->grab().toImage();
      centres.push_back(image.pixel(image.width() / 2, image.height() / 2));
    }
    EXPECT_NE(centres[0], centres[1]) << "round " << round;
    EXPECT_NE(centres[1], centres[2]) << "round " << round;
    EXPECT_NE(centres[0], centres[2]) << "round " << round;
    // The primary colour has the same value in both palettes, so one constant serves both rounds.
    EXPECT_EQ(QColor(centres[0]), QColor(33, 150, 243)) << "high uses the primary colour";
    app::toggleTheme(*qApp);
  }
}

// The whole look comes from the widget style and the palettes: an application style sheet would
// have every widget matched and polished again, costing the window's first frame.
TEST(AdaptiveTheme, LooksWithoutAStyleSheet) {
  RunningApp running;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "round " << round;
    // The cast gives null when the application's style is of any class other than ThemeStyle or
    // one derived from it.
    EXPECT_NE(dynamic_cast<app::ThemeStyle*>(QApplication::style()), nullptr) << "round " << round;
    app::toggleTheme(*qApp);
  }
}

// Emphasis shows in the text as well, and a button already on screen follows a change at once.
TEST(AdaptiveTheme, ImportanceSetsTheWeightOfAShownButton) {
  RunningApp running;
  QPushButton button("Install");
  button.show();
  EXPECT_FALSE(button.font().bold());
  // No importance has been set yet, so this is the default width, to which Low has to return
  // below.
  const int mediumWidth = button.sizeHint().width();
  ui::setButtonImportance(&button, ui::Importance::High);
  EXPECT_TRUE(button.font().bold());
  EXPECT_GT(button.sizeHint().width(), mediumWidth) << "the bold text is measured";
  ui::setButtonImportance(&button, ui::Importance::Low);
  EXPECT_FALSE(button.font().bold());
  EXPECT_EQ(button.sizeHint().width(), mediumWidth);
}

// What cannot be used now looks it, even a high-importance button with its white text.
TEST(AdaptiveTheme, DisabledTextWinsOverImportance) {
  RunningApp running;
  QPushButton button("MMMM");
  ui::setButtonImportance(&button, ui::Importance::High);
  button.resize(button.sizeHint());
  // Counts pixels that are exactly white. Blended pixels at glyph edges do not match, which is why
  // the text is made of wide letters and the check asks for more than 10 instead of a fixed
  // number.
  const auto whitePixels = [&button] {
    const QImage image = button.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        count += QColor(image.pixel(x, y)) == QColor(Qt::white) ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_GT(whitePixels(), 10);
  // Text and size stay as they were, so the count can drop to zero only through the way the
  // disabled button is drawn.
  button.setEnabled(false);
  EXPECT_EQ(whitePixels(), 0);
}

// Layouts, dialogs fitted to their text, the compact layout and Privacy Mode's fixed window are
// all sized from these: the box a control wears around its text must not drift.
TEST(AdaptiveTheme, ControlSizesFollowTheText) {
  RunningApp running;
  // Expected sizes are built from the metrics of the font in use, so they hold whichever font the
  // machine supplies.
  const QFontMetrics metrics(QApplication::font());
  const QSize text = metrics.size(Qt::TextShowMnemonic, QStringLiteral("Analyze"));
  // A text line counts as at least 14 high. A font 18 high gives inputs of 18 + 2 + 10 = 30; one
  // only 11 high is raised to 14 and gives 26.
  const int line = std::max(metrics.height(), 14);

  QPushButton plain(QStringLiteral("Analyze"));
  // A text of 50 by 18 would make a button of 76 by 32.
  EXPECT_EQ(plain.sizeHint(), text + QSize(26, 14));
  EXPECT_EQ(plain.iconSize(), QSize(24, 24));
  QPushButton withIcon(QStringLiteral("Analyze"));
  withIcon.setIcon(QApplication::style()->standardIcon(QStyle::SP_BrowserReload));
  // The icon adds its own 24 and a gap of 4 to the width, and sets the height when it is taller
  // than the text: a text of 50 by 18 gives 104 by 38.
  EXPECT_EQ(withIcon.sizeHint(),
            QSize(text.width() + 24 + 4 + 26, std::max(text.height(), 24) + 14));
  QPushButton link(QStringLiteral("Analyze"));
  link.setObjectName(QStringLiteral("closeLink"));
  // The object name selects the link look, so it has to be set before polishing applies the style.
  // Without the explicit call, a button that is never shown might not be polished yet.
  link.ensurePolished();
  EXPECT_TRUE(link.font().underline());
  EXPECT_EQ(link.sizeHint(), text);

  QLineEdit edit;
  EXPECT_EQ(edit.sizeHint().height(), line + 2 + 10);
  QComboBox combo;
  combo.addItem(QStringLiteral("Analyze"));
  EXPECT_EQ(combo.sizeHint().height(), line + 2 + 10);
  QTextBrowser view;
  view.setFrameShape(QFrame::NoFrame);
  QPlainTextEdit entry;
  // The width of 5 is expected even from the view that asked for NoFrame.
  for (QFrame* frame : std::initializer_list<QFrame*>{&view, &entry}) {
    frame->ensurePolished();
    EXPECT_EQ(frame->frameWidth(), 5) << frame->metaObject()->className();
  }
}

// A focused input shows the accent at its edge, an idle one the quiet border colour.
TEST(AdaptiveTheme, FocusedInputEdge) {
  RunningApp running;
  const adaptiveTheme theme(app::state().isLightMode);
  QLineEdit edit;
  edit.resize(120, 30);
  for (bool focus : {false, true}) {
    QImage image(edit.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Calling the style directly lets the test set the focus flag itself; real keyboard focus
    // would need an active window.
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = 1;
    option.state.setFlag(QStyle::State_HasFocus, focus);
    QApplication::style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, &edit);
    painter.end();
    // In an image of 120 by 30, (60, 0) is the middle of the top edge, clear of the corners, and
    // (60, 15) lies inside the field.
    EXPECT_EQ(QColor(image.pixel(60, 0)),
              theme.Color(focus ? "primary" : "inputBorder", adaptiveTheme::Variant::Dark))
        << "focus " << focus;
    EXPECT_EQ(QColor(image.pixel(60, 15)),
              theme.Color("inputBackground", adaptiveTheme::Variant::Dark));
  }
}

// Inputs dim their text when disabled and show placeholders half seen; menus take their own
// ground and every class of widget the theme's one text size, in both palettes.
TEST(AdaptiveTheme, ClassPalettesAndFonts) {
  // A font set for a class wins over the general application font. It is set before RunningApp, so
  // the start has to replace 22 with the theme's 15 for menus.
  QFont large = QApplication::font();
  large.setPixelSize(22);
  QApplication::setFont(large, "QMenu");
  RunningApp running;
  for (int round = 0; round < 2; ++round) {
    // Built anew in each round, because the toggle at the end has changed isLightMode.
    const adaptiveTheme theme(app::state().isLightMode);
    const auto colour = [&theme](const char* name) {
      return theme.Color(name, adaptiveTheme::Variant::Dark);
    };
    QLineEdit edit;
    edit.ensurePolished();
    EXPECT_EQ(edit.palette().color(QPalette::Disabled, QPalette::Text), colour("disabled"));
    QColor placeholder = colour("foreground");
    // An alpha of 128 out of 255 is about half opaque.
    placeholder.setAlpha(128);
    EXPECT_EQ(edit.palette().color(QPalette::PlaceholderText), placeholder);
    QMenu menu;
    menu.ensurePolished();
    EXPECT_EQ(menu.palette().color(QPalette::Window), colour("menuBackground"));
    EXPECT_EQ(QFontInfo(menu.font()).pixelSize(), 15);
    app::toggleTheme(*qApp);
  }
}
