// A Wayland desktop that says no, has no screenshot portal, or keeps the user waiting: on a real
// Wayland session whose bus has the test's stand-in portal, or none.

#include <QAbstractButton>
#include <QMainWindow>
#include <gmock/gmock.h>
#include <optional>

#include "app/common/request_owner.h"
#include "capture_flow_fixture.h"
#include "support/fake_portal.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using testing_support::FindButton;

// Counts the requests that reach the model in requests_, so a test can press Full Screen, wait for
// the run to end and demand that the count is still zero.
class DesktopAnswersWaylandTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function; without this check the
    // steps below would go on with a half-built fixture.
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    fake_.setResponder([this](const testing_support::GenerateCall&) {
      ++requests_;
      return std::string("unexpected");
    });
  }

  void pressFullScreen() {
    QAbstractButton* button = FindButton(app_->window(), QStringLiteral("🖥️ Full Screen"));
    ASSERT_NE(button, nullptr);
    button->click();
    waitForCaptureStart();
  }
  void waitForTheEnd() {
    // The request has 30 seconds to stop running by itself before finishTasks() is called.
    ASSERT_TRUE(testing_support::WaitUntil([] { return !app::requestRunning(); }, 30s));
    finishTasks();
  }

  std::atomic<int> requests_{0};
};

TEST_F(DesktopAnswersWaylandTest, ARefusalOrAMissingPortalEndsWithItsMessageAndNothingIsSent) {
  struct Case {
    const char* name;
    std::optional<unsigned> portalAnswer; // none: no portal on the bus
    std::vector<std::string> shown;
  };
  for (const Case& each : {
           Case{"cancelled", 1, {"Screenshot Cancelled", "nothing was captured or sent"}},
           Case{"failed", 2, {"the desktop could not take the screenshot"}},
           Case{"no portal",
                std::nullopt,
                {"offers no screenshot portal", "ServiceUnknown", "xdg-desktop-portal-wlr"}},
       }) {
    SCOPED_TRACE(each.name);
    std::optional<testing_support::FakePortal> portal;
    if (each.portalAnswer) {
      portal.emplace(*each.portalAnswer, QString());
      ASSERT_TRUE(portal->ready());
    }
    pressFullScreen();
    waitForTheEnd();
    for (const std::string& part : each.shown) {
      EXPECT_THAT(testing_support::OutputPlainText().toStdString(), HasSubstr(part));
    }
    EXPECT_TRUE(app_->window()->isVisible());
  }
  // Checked once for the three cases together, since the count is not reset between them.
  EXPECT_EQ(requests_, 0);
}

TEST_F(DesktopAnswersWaylandTest, StopEndsTheWaitForTheDesktopAndClosesItsRequest) {
  testing_support::FakePortal portal(0, QStringLiteral("file:///tmp/never.png"));
  ASSERT_TRUE(portal.ready());
  // Must come before the press: with answer 0 the portal could otherwise reply at once, leaving no
  // wait to stop.
  portal.holdAnswers();
  pressFullScreen();
  // Stopping only after the portal has seen the request makes sure that the wait for the desktop
  // is what gets interrupted.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return portal.requests() == 1; }));
  EXPECT_THAT(testing_support::OutputPlainText().toStdString(),
              HasSubstr("The desktop may be asking you to allow it"));
  app::stopRunningRequests();
  waitForTheEnd();
  // One request was made, so one close must reach the portal.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return portal.closes() == 1; }));
  EXPECT_THAT(testing_support::OutputPlainText().toStdString(), HasSubstr("Stopped"));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return app_->window()->isVisible(); }));
  EXPECT_EQ(requests_, 0);
}

} // namespace
} // namespace capture_flow_test
