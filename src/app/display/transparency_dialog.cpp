#include "app/display/transparency_dialog.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/app_state.h"
#include "app/common/dialogs.h"
#include "ui/layout_helpers.h"
#include "app/common/log.h"
#include "app/display/theme.h"
#include "transparency/linux_transparency.h"

namespace app {
namespace {

// The slider counts in tenths, so every position is exactly one of the levels 0.1 .. 1.0.
constexpr int kSliderMinimum = 1;
constexpr int kSliderMaximum = 10;
constexpr double kTenthsPerLevel = 10.0;

const QString kHelpText = QStringLiteral(
    "## Real Window Transparency\n\n### How to Use:\n• **Drag slider** to adjust see-through "
    "level\n• **Lower values** = more transparent (like terminal apps)\n• **Perfect for "
    "overlaying** on other windows during coding\n• **Ghost Mode (30%)** makes it very "
    "see-through\n• **Works on macOS** with native window transparency\n\n*Enhanced with better "
    "spacing and improved readability!*");

struct Preset {
  const char* text;
  const char* objectName;
  double level;
};

constexpr Preset kPresets[] = {
    {"Reset to Opaque", "resetOpaqueButton", 1.0},
    {"Test 50% Transparency", "halfTransparencyButton", 0.5},
    {"👻 Ghost Mode (30%)", "ghostModeButton", 0.3},
};

double levelOf(int sliderValue) {
  return sliderValue / kTenthsPerLevel;
}

int sliderValueOf(double level) {
  return static_cast<int>(std::lround(level * kTenthsPerLevel));
}

QString percentText(double level) {
  return QString::asprintf("%.0f%%", level * 100.0);
}

void applyLevel(const QPointer<QWidget>& window, double level) {
  transparency::SetWindowTransparency(window.data(), static_cast<float>(level));
}

} // namespace

void showTransparencyDialog(QWidget* window) {
  const QPointer<QWidget> target(window);

  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(QStringLiteral("transparencySlider"));
  slider->setAccessibleName(QStringLiteral("Transparency"));
  slider->setRange(kSliderMinimum, kSliderMaximum);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setValue(kSliderMaximum);
  state().transparencySlider = slider;

  auto* prompt = new QLabel(QStringLiteral("Adjust window transparency:"));
  auto* valueLabel = new QLabel(percentText(levelOf(slider->value())));
  valueLabel->setObjectName(QStringLiteral("transparencyValueLabel"));

  auto* notice = new QLabel(QStringLiteral("⚠️ Limited transparency support on your platform"));
  notice->setAlignment(Qt::AlignCenter);
  QFont italic = notice->font();
  italic.setItalic(true);
  notice->setFont(italic);

  QObject::connect(slider, &QSlider::valueChanged, valueLabel, [target, valueLabel](int value) {
    const double level = levelOf(value);
    valueLabel->setText(percentText(level));
    applyLevel(target, level);
    logLine(QString::asprintf("Transparency: %.1f", level).toStdString());
  });

  auto* presetGrid = new QWidget;
  auto* gridLayout = new QGridLayout(presetGrid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  int column = 0;
  for (const Preset& preset : kPresets) {
    auto* button = new QPushButton(QString::fromUtf8(preset.text));
    button->setObjectName(QString::fromLatin1(preset.objectName));
    const double level = preset.level;
    QObject::connect(button, &QPushButton::clicked, slider, [target, slider, level] {
      slider->setValue(sliderValueOf(level));
      applyLevel(target, level);
    });
    gridLayout->addWidget(button, 0, column++);
  }

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(padded(prompt));
  layout->addWidget(padded(slider));
  layout->addWidget(padded(valueLabel));
  layout->addWidget(separator());
  layout->addWidget(padded(notice));
  layout->addWidget(separator());
  layout->addWidget(padded(presetGrid));
  layout->addWidget(separator());
  layout->addWidget(padded(createMarkdownView(kHelpText)), 1);

  showCustomDialog(window, QStringLiteral("Window Transparency"), QStringLiteral("Close"), content);
}

} // namespace app
