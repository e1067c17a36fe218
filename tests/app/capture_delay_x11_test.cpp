// Settings ▸ "Capture Delay...": the capture waits the chosen seconds with our windows out of the
// way, and Stop during the count captures and sends nothing.

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "app/models/server_choice.h"
#include "capture_flow_fixture.h"
#include "config/preferences.h"

namespace capture_flow_test {
namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FindButton;
using testing_support::FindMenuAction;

const QString kFullScreen = QStringLiteral("🖥️ Full Screen");

// Times a capture from outside: the responder stamps each generation request as it reaches the
// test double, and the tests compare those stamps with the moment of the button press. A measured
// time therefore includes the capture's own work, so a delay shows only as the difference from an
// undelayed run.
class CaptureDelayTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the code below could use an app_ that was never created.
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    fake_.setResponder([this](const testing_support::GenerateCall&) {
      const std::lock_guard lock(mutex_);
      arrivals_.push_back(Clock::now());
      return std::string("Seen.");
    });
  }

  // Chooses `name` in the dialog, as the user does.
  void chooseDelay(const QString& name) {
    // The dialog is looked up after trigger() returns, so this works only while the menu action
    // opens it without blocking.
    FindMenuAction(app_->window(), "Settings", "Capture Delay...")->trigger();
    auto* dialog = app_->window()->findChild<QDialog*>(QStringLiteral("captureDelayDialog"));
    ASSERT_NE(dialog, nullptr);
    QRadioButton* choice = nullptr;
    for (auto* button : dialog->findChildren<QRadioButton*>()) {
      if (button->text() == name) {
        choice = button;
      }
    }
    ASSERT_NE(choice, nullptr);
    choice->click();
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    testing_support::DrainQueuedCalls();
  }

  // From the press to the request's arrival at the double.
  std::chrono::milliseconds pressToRequest() {
    // Counted before the press, so that a request arriving quickly still raises the count above
    // this value.
    const std::size_t before = arrivalCount();
    const Clock::time_point pressed = Clock::now();
    FindButton(app_->window(), kFullScreen)->click();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return arrivalCount() > before; }, 60s));
    finishTasks();
    const std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_.back() - pressed);
  }

  // Takes mutex_ itself, and std::mutex is not recursive: don't call it with the lock already
  // held.
  std::size_t arrivalCount() {
    const std::lock_guard lock(mutex_);
    return arrivals_.size();
  }

  std::mutex mutex_;
  // One entry per answered generation, oldest first, so back() is the newest; guarded by mutex_.
  std::vector<Clock::time_point> arrivals_;
};

TEST_F(CaptureDelayTest, TheCaptureComesTheChosenSecondsLaterWithOurWindowsAside) {
  // Hiding is switched off for the immediate captures, yet the window must still disappear once a
  // delay is set.
  app::setHideWindowWhileCapturing(app_->window(), false);
  pressToRequest(); // the first request's one-off costs (loading the HTTP library)
  // The slower of two immediate captures: a loaded machine varies the capture's own time.
  const auto immediate = std::max(pressToRequest(), pressToRequest());

  chooseDelay(QStringLiteral("3 seconds"));
  EXPECT_EQ(config::LoadPreferences().CaptureDelaySeconds, 3) << "kept in preferences.json";
  FindButton(app_->window(), kFullScreen)->click();
  const Clock::time_point pressed = Clock::now();
  EXPECT_FALSE(app_->window()->isVisible()) << "out of the way from the start of the count";
  EXPECT_TRUE(waitForPanel(
      "## ⏳ Capturing in 3…\n\nOpen the menu or the tooltip you want in the picture. **Stop** "
      "(or Escape) cancels.",
      5s));
  EXPECT_TRUE(waitForPanel(
      "## ⏳ Capturing in 1…\n\nOpen the menu or the tooltip you want in the picture. **Stop** "
      "(or Escape) cancels.",
      5s));
  // Three requests came from the pressToRequest() calls above, so the delayed one is the fourth.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return arrivalCount() == 4; }, 60s));
  finishTasks();
  // Run on the spot, so the lock is released before the checks. With 400 ms immediate and 3450 ms
  // delayed, the difference is 3050 ms, inside the 500 ms tolerance.
  const auto delayed = [&] {
    const std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_.back() - pressed);
  }();
  // The same capture as the immediate one, three seconds later.
  EXPECT_NEAR(static_cast<double>((delayed - immediate).count()), 3000.0, 500.0)
      << "immediate " << immediate.count() << " ms, delayed " << delayed.count() << " ms";
  EXPECT_TRUE(app_->window()->isVisible());
}

TEST_F(CaptureDelayTest, StopDuringTheCountSendsNothingAndBringsTheWindowBack) {
  chooseDelay(QStringLiteral("3 seconds"));
  FindButton(app_->window(), kFullScreen)->click();
  QTest::qWait(1000);
  auto* stop = app_->window()->findChild<QPushButton*>(QStringLiteral("stopButton"));
  ASSERT_NE(stop, nullptr);
  ASSERT_TRUE(stop->isEnabled());
  stop->click();
  // With the first second this makes about five since the press, well past the three-second count,
  // so a capture that was still pending would have shown up by now.
  QTest::qWait(4000);
  finishTasks();
  EXPECT_EQ(arrivalCount(), 0u);
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0u);
  EXPECT_TRUE(app_->window()->isVisible());

  // Off is stored as 0 and replaces the 3 chosen above.
  chooseDelay(QStringLiteral("Off"));
  EXPECT_EQ(config::LoadPreferences().CaptureDelaySeconds, 0);
}

} // namespace
} // namespace capture_flow_test
