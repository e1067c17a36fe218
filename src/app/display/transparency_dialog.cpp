/*
 * Builds a dialog that sets the opacity of one window while the user moves a slider or presses a
 * preset. Slider positions are converted to levels, and the slider's change handler carries each
 * new level to the label, the window and the log. Presets go through the same slider, then apply
 * their level once more themselves. The handlers hold the window weakly, because it may be
 * destroyed before they run.
 */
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
#include <string_view>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/log.h"
#include "app/common/text_templates.h"
#include "app/display/display_texts.h"
#include "app/display/theme.h"
#include "transparency/linux_transparency.h"
#include "ui/layout_helpers.h"

namespace app {
namespace {

namespace texts = display_texts;

// The slider counts in tenths, so every position is exactly one of the levels 0.1 .. 1.0.
constexpr int kSliderMinimum = 1;
constexpr int kSliderMaximum = 10;
constexpr double kTenthsPerLevel = 10.0;

struct Preset {
  std::string_view text;
  const char* objectName;
  double level;
};

constexpr Preset kPresets[] = {
    {texts::kResetToOpaque, "resetOpaqueButton", 1.0},
    {texts::kHalfTransparency, "halfTransparencyButton", 0.5},
    {texts::kGhostMode, "ghostModeButton", 0.3},
};

// The divisor is a double, so no tenth is lost to integer division: position 5 gives 0.5.
double levelOf(int sliderValue) {
  return sliderValue / kTenthsPerLevel;
}

// Rounds instead of truncating, so a product landing just under a whole number still finds its
// position: 0.3 gives 3.
int sliderValueOf(double level) {
  return static_cast<int>(std::lround(level * kTenthsPerLevel));
}

QString percentText(double level) {
  return QString::asprintf("%.0f%%", level * 100.0);
}

// Once the window is destroyed the QPointer yields null here, not a dangling address.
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
  // Set before valueChanged is connected, so opening the dialog neither changes the window nor
  // writes a log line. The label below reads this value and starts at "100%".
  slider->setValue(kSliderMaximum);
  state().transparencySlider = slider;

  auto* prompt = new QLabel(toQString(texts::kTransparencyPrompt));
  auto* valueLabel = new QLabel(percentText(levelOf(slider->value())));
  valueLabel->setObjectName(QStringLiteral("transparencyValueLabel"));

  auto* notice = new QLabel(toQString(texts::kLimitedSupport));
  notice->setAlignment(Qt::AlignCenter);
  QFont italic = notice->font();
  italic.setItalic(true);
  notice->setFont(italic);

  // The label is the context object, so the connection ends when the label is destroyed.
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
    auto* button = new QPushButton(toQString(preset.text));
    button->setObjectName(QString::fromLatin1(preset.objectName));
    const double level = preset.level;
    QObject::connect(button, &QPushButton::clicked, slider, [target, slider, level] {
      slider->setValue(sliderValueOf(level));
      // setValue emits nothing when the slider already stands at that position, as with the opaque
      // preset right after opening. Applying the level here makes the press count in that case
      // too.
      applyLevel(target, level);
    });
    gridLayout->addWidget(button, 0, column++);
  }

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ui::padded(prompt));
  layout->addWidget(ui::padded(slider));
  layout->addWidget(ui::padded(valueLabel));
  layout->addWidget(ui::separator());
  layout->addWidget(ui::padded(notice));
  layout->addWidget(ui::separator());
  layout->addWidget(ui::padded(presetGrid));
  layout->addWidget(ui::separator());
  // The stretch factor of 1 gives the help text the spare height; the rows above have none.
  layout->addWidget(ui::padded(createMarkdownView(toQString(texts::kTransparencyHelp))), 1);

  showCustomDialog(window, toQString(texts::kTransparencyTitle), toQString(texts::kClose), content);
}

} // namespace app
