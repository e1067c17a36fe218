#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/common/app_state.h"
#include "app/display/theme.h"
#include "app_test_helpers.h"
#include "support/stdout_capture.h"
#include "ui/button_importance.h"

using app::adaptiveTheme;
using testing_support::RunningApp;
using testing_support::StdoutCapture;

namespace {

QColor windowColour() {
  return QApplication::palette().color(QPalette::Window);
}
QColor textColour() {
  return QApplication::palette().color(QPalette::WindowText);
}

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
  EXPECT_NE(adaptiveTheme(true).Color("separator", adaptiveTheme::Variant::Dark),
            adaptiveTheme(false).Color("separator", adaptiveTheme::Variant::Dark));
}

TEST(AdaptiveTheme, Sizes) {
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

  StdoutCapture output;
  app::toggleTheme(*qApp);
  EXPECT_EQ(windowColour(), QColor(248, 250, 255));
  EXPECT_EQ(textColour(), QColor(45, 49, 70));
  EXPECT_TRUE(app::state().isLightMode);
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
    EXPECT_EQ(QColor(centres[0]), QColor(33, 150, 243)) << "high uses the primary colour";
    app::toggleTheme(*qApp);
  }
}
