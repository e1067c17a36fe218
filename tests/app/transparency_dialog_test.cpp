/*
 * Drives the Window Transparency dialog as a user would, through the menu entry, the main window's
 * button, the presets and the slider. After opening it, a test calls openedDialog to gather the
 * dialog's widgets, and closeDialog to close it and wait until it is gone. The steps are judged by
 * the value label, the line on standard output and the repainting of the main window. The
 * application state holds a pointer to the slider, which must match the open dialog and be null
 * after closing.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>

#include "app/common/app_state.h"
#include "app_test_helpers.h"
#include "support/stdout_capture.h"
#include "support/ui_wait.h"

using namespace testing_support;

namespace {

// A single JSON member, without the braces of an object around it.
constexpr const char* kSettingsFile = "\"selected_model\": \"codellama:7b\"";

// Counts the paint events of the main window.
class PaintCounter : public QObject {
public:
  int paints = 0;

protected:
  // Returning false lets the event go on to the window, so counting does not change how it paints.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
    }
    return false;
  }
};

// Pointers borrowed from the open dialog, null where nothing was found. They must not be used
// after closeDialog, since the dialog may be deleted by then.
struct TransparencyDialog {
  QWidget* dialog = nullptr;
  QSlider* slider = nullptr;
  QLabel* value = nullptr;
};

TransparencyDialog openedDialog() {
  TransparencyDialog found;
  found.dialog = FindTopLevel("Window Transparency");
  if (found.dialog != nullptr) {
    found.slider = found.dialog->findChild<QSlider*>("transparencySlider");
    found.value = found.dialog->findChild<QLabel*>("transparencyValueLabel");
  }
  return found;
}

// Draining the queued calls after the dialog has vanished lets a pending deletion finish before
// the test goes on. A failed assertion leaves this function only, not the test that called it.
void closeDialog(QWidget* dialog) {
  QTest::mouseClick(FindButton(dialog, "Close"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([] { return FindTopLevel("Window Transparency") == nullptr; }));
  DrainQueuedCalls();
}

TEST(TransparencyDialog, ShowsItsControlsAtFullOpacity) {
  RunningApp running(kSettingsFile);
  QTest::mouseClick(FindButton(running.window(), "👻 Transparency"), Qt::LeftButton);
  const auto opened = openedDialog();
  ASSERT_NE(opened.dialog, nullptr);
  ASSERT_NE(opened.slider, nullptr);
  ASSERT_NE(opened.value, nullptr);

  EXPECT_EQ(opened.slider->orientation(), Qt::Horizontal);
  EXPECT_EQ(opened.slider->value(), opened.slider->maximum());
  // A difference of 9 means ten positions, one for each tenth.
  EXPECT_EQ(opened.slider->maximum() - opened.slider->minimum(), 9) << "0.1 to 1.0 in tenths";
  EXPECT_EQ(opened.value->text(), "100%");
  EXPECT_EQ(app::state().transparencySlider, opened.slider);

  // The notice is found by its exact text; the texts gathered on the way are printed if it is
  // missing.
  QLabel* notice = nullptr;
  QStringList labels;
  for (QLabel* label : opened.dialog->findChildren<QLabel*>()) {
    labels << label->text();
    if (label->text() == "⚠️ Limited transparency support on your platform") {
      notice = label;
    }
  }
  EXPECT_TRUE(labels.contains("Adjust window transparency:"));
  ASSERT_NE(notice, nullptr) << labels.join('|').toStdString();
  EXPECT_TRUE(notice->font().italic());
  EXPECT_TRUE(notice->alignment() & Qt::AlignHCenter);

  for (const char* preset : {"Reset to Opaque", "Test 50% Transparency", "👻 Ghost Mode (30%)"}) {
    EXPECT_NE(FindButton(opened.dialog, preset), nullptr) << preset;
  }
  auto* help = opened.dialog->findChild<QTextBrowser*>();
  ASSERT_NE(help, nullptr);
  // Both sides are plain text after rendering, so Markdown marks such as ** do not take part in
  // the comparison.
  EXPECT_EQ(help->toPlainText(),
            RenderedPlainText(
                "## Real Window Transparency\n\n### How to Use:\n• **Drag slider** to adjust "
                "see-through level\n• **Lower values** = more transparent (like terminal "
                "apps)\n• **Perfect for overlaying** on other windows during coding\n• **Ghost "
                "Mode (30%)** makes it very see-through\n• **On X11** a window is see-through "
                "only under a compositing window manager; this version keeps the window "
                "opaque\n\n*Enhanced with better spacing and improved readability!*"));
  closeDialog(opened.dialog);
}

// Each step: what the user does, then the value label and the diagnostic lines it gives.
TEST(TransparencyDialog, PresetsAndSliderUpdateTheLabelAndLog) {
  RunningApp running(kSettingsFile);
  FindMenuAction(running.window(), "Settings", "Window Transparency")->trigger();
  const auto opened = openedDialog();
  ASSERT_NE(opened.slider, nullptr);
  PaintCounter painter;
  running.window()->installEventFilter(&painter);

  // One user action and its expected results. The steps build on each other: a repeated preset
  // prints nothing because the level is already set.
  const struct {
    const char* press; // a preset button, or null to drag the slider to `slide`
    int slide;
    const char* label;
    const char* output;
    bool redraws;
  } steps[] = {
      {"👻 Ghost Mode (30%)", 0, "30%", "Transparency: 0.3\n", true},
      {"👻 Ghost Mode (30%)", 0, "30%", "", true}, // same level: only the button's own redraw
      {"Test 50% Transparency", 0, "50%", "Transparency: 0.5\n", false},
      {nullptr, 1, "10%", "Transparency: 0.1\n", true},
      {nullptr, 7, "70%", "Transparency: 0.7\n", false},
      {"Reset to Opaque", 0, "100%", "Transparency: 1.0\n", false},
      {"Reset to Opaque", 0, "100%", "", false}, // already opaque: nothing at all
  };
  for (const auto& step : steps) {
    const std::string name = step.press ? step.press : "slider " + std::to_string(step.slide);
    // Pending events are handled before the counter is reset and the capture starts, so a late
    // repaint from the previous step is not credited to this one.
    DrainQueuedCalls();
    painter.paints = 0;
    StdoutCapture output;
    if (step.press) {
      QTest::mouseClick(FindButton(opened.dialog, step.press), Qt::LeftButton);
    } else {
      opened.slider->setValue(step.slide);
    }
    EXPECT_EQ(output.stop(), step.output) << name;
    EXPECT_EQ(opened.value->text(), step.label) << name;
    // A repaint arrives through the event loop, hence the wait. Where redraws is false, the paint
    // count is not checked.
    if (step.redraws) {
      EXPECT_TRUE(WaitUntil([&] { return painter.paints > 0; })) << name;
    }
    // The window itself stays opaque whatever the label says, as the dialog's help text states for
    // X11.
    EXPECT_EQ(running.window()->windowOpacity(), 1.0) << name;
  }
  running.window()->removeEventFilter(&painter);
}

// Nothing is remembered between openings, and the state never points at a closed dialog's
// slider.
TEST(TransparencyDialog, ReopensAtFullOpacity) {
  RunningApp running(kSettingsFile);
  FindMenuAction(running.window(), "Settings", "Window Transparency")->trigger();
  auto first = openedDialog();
  ASSERT_NE(first.dialog, nullptr);
  QTest::mouseClick(FindButton(first.dialog, "👻 Ghost Mode (30%)"), Qt::LeftButton);
  EXPECT_EQ(first.value->text(), "30%");
  closeDialog(first.dialog);
  // Checked between the two openings, because the second one sets the pointer again.
  EXPECT_EQ(app::state().transparencySlider, nullptr);

  // Opened by the main window's button this time, while the first opening used the menu; both must
  // start at 100%.
  QTest::mouseClick(FindButton(running.window(), "👻 Transparency"), Qt::LeftButton);
  auto second = openedDialog();
  ASSERT_NE(second.dialog, nullptr);
  EXPECT_EQ(second.value->text(), "100%");
  EXPECT_EQ(second.slider->value(), second.slider->maximum());
  EXPECT_EQ(app::state().transparencySlider, second.slider);
  closeDialog(second.dialog);
}

} // namespace
