/*
 * Checks a task tied to a window's first appearance on screen: it runs once after the window is
 * exposed, after a time limit if the window is never shown, and not at all if the window is
 * destroyed first.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>

#include <QTest>

#include "support/ui_wait.h"
#include "ui/first_frame.h"

using namespace std::chrono_literals;
using testing_support::WaitUntil;

TEST(AfterFirstFrame, RunsOnceTheWindowIsOnScreenAndNeverTwice) {
  QWidget window;
  window.show();
  int runs = 0;
  bool exposedWhenRun = false;
  ui::afterFirstFrame(
      &window,
      [&] {
        ++runs;
        exposedWhenRun = window.windowHandle()->isExposed();
      },
      10s);
  EXPECT_EQ(runs, 0); // not from inside the call
  ASSERT_TRUE(WaitUntil([&] { return runs > 0; }, 5s));
  EXPECT_TRUE(exposedWhenRun);
  window.hide();
  window.show(); // a second expose
  // Leaves time for a wrong second run to happen before the count is checked.
  QTest::qWait(100);
  EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrame, AWindowThatIsNeverShownGetsItsTaskAfterThePatience) {
  QWidget hidden;
  bool ran = false;
  ui::afterFirstFrame(
      &hidden, [&] { ran = true; }, 50ms);
  ASSERT_TRUE(WaitUntil([&] { return ran; }, 5s));
}

TEST(AfterFirstFrame, NothingRunsForAWindowGoneBefore) {
  bool ran = false;
  {
    auto window = std::make_unique<QWidget>();
    window->show();
    ui::afterFirstFrame(
        window.get(), [&] { ran = true; }, 20ms);
  }
  // Ten times the 20 ms patience, so a timer that outlived the window would have fired by now.
  QTest::qWait(200);
  EXPECT_FALSE(ran);
}
