/*
 * Checks how a requested transparency level is clamped and what applying a level does to a live
 * window. The window test shows a widget that counts its own paint events, waits for the first
 * one, and then tries the levels one after another on that same widget. Each round must empty the
 * event queue and zero the counter before the level is applied, or a paint left from the round
 * before would count as a redraw.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cmath>
#include <limits>

#include "support/ui_wait.h"
#include "transparency/linux_transparency.h"
#include "transparency/simple.h"

namespace {

TEST(ClampTransparency, KeepsLevelsInRangeAndTreatsNonNumbersAsOpaque) {
  const struct {
    float given;
    float applied;
  } cases[] = {
      {0.05F, 0.1F},
      {-3.0F, 0.1F},
      {0.1F, 0.1F},
      {0.45F, 0.45F},
      {1.0F, 1.0F},
      {1.5F, 1.0F},
      {std::numeric_limits<float>::infinity(), 1.0F},
      {std::numeric_limits<float>::quiet_NaN(), 1.0F},
  };
  // Streaming the given value names the failing row. NaN compares false with both bounds, so plain
  // comparisons alone would not turn it into 1.0.
  for (const auto& c : cases) {
    EXPECT_EQ(transparency::ClampTransparency(c.given), c.applied) << c.given;
  }
}

// Counts the paint events a window receives.
class PaintCounter : public QWidget {
public:
  int paints = 0;

protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
    }
    return QWidget::event(event);
  }
};

// Levels below one half redraw the window; none of them touches its opacity, which X11 without a
// compositor could not show anyway.
TEST(SetWindowTransparency, RedrawsOnlyBelowOneHalfAndLeavesOpacityAlone) {
  PaintCounter window;
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return window.paints > 0; }));

  const struct {
    float level;
    bool redraws;
  } cases[] = {{0.05F, true}, {0.1F, true},  {0.3F, true},  {0.4F, true}, {0.49F, true},
               {0.5F, false}, {0.7F, false}, {1.0F, false}, {2.0F, false}};
  for (const auto& c : cases) {
    testing_support::DrainQueuedCalls();
    QApplication::processEvents();
    window.paints = 0;
    transparency::SetWindowTransparency(&window, c.level);
    QApplication::processEvents();
    // A second pass, for a repaint that the first pass only scheduled.
    QApplication::processEvents();
    EXPECT_EQ(window.paints > 0, c.redraws) << c.level;
    EXPECT_EQ(window.windowOpacity(), 1.0) << c.level;
  }

  transparency::SetWindowTransparency(nullptr, 0.2F); // no window: nothing happens
}

} // namespace
