// "📸 Select Area" on a real Wayland session: the desktop's picture frozen on every output, a
// rectangle dragged over it with a real pointer (the compositor's, driven by virtual_pointer), the
// crop in the capture file and its text at the model; Escape and a right click cancel.

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <functional>
#include <gmock/gmock.h>

#include "app/common/request_owner.h"
#include "capture_flow_fixture.h"
#include "screenshot/capture.h"
#include "support/temp_home.h"
#include "wayland_session.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using testing_support::FindButton;

const QColor kCardColour(230, 190, 40);
const QString kCardText = QStringLiteral("Quartz 4711");

int visibleOverlays() {
  int shown = 0;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    shown += window->objectName() == QStringLiteral("areaOverlay") && window->isVisible() ? 1 : 0;
  }
  return shown;
}

// Runs a helper to its end while our event loop goes on (the overlay must answer it).
bool run(const QString& program, const QStringList& arguments) {
  QProcess helper;
  helper.start(program, arguments);
  if (!helper.waitForStarted()) {
    return false;
  }
  testing_support::WaitUntil([&] { return helper.state() == QProcess::NotRunning; }, 30s);
  return helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

bool pointer(const QStringList& steps) {
  return run(QStringLiteral(TARNWHISTLE_VIRTUAL_POINTER),
             QStringList{QStringLiteral("3200x1080")} + steps);
}

class AreaSelectionWaylandTest : public CaptureFlowTest {
protected:
  void SetUp() override {
    if (std::string(TARNWHISTLE_VIRTUAL_POINTER).empty()) {
      GTEST_SKIP() << "virtual_pointer was not built (libwayland-dev missing)";
    }
    wayland_test::FocusOutput(QStringLiteral("HEADLESS-2"));
    CaptureFlowTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
    card_ = std::make_unique<wayland_test::ColourCard>(kCardColour.name(), kCardText);
    ASSERT_TRUE(card_->ready());
    app::state().write(&app::SharedFields::useOCRMode, true);
    fake_.setResponder([this](const testing_support::GenerateCall& call) {
      prompts_.push_back(call.prompt);
      return std::string("Read it.");
    });
  }
  void TearDown() override {
    card_.reset();
    CaptureFlowTest::TearDown();
  }

  // Presses the button and waits until the desktop's picture covers both outputs.
  void selectArea() {
    FindButton(app_->window(), QStringLiteral("📸 Select Area"))->click();
    ASSERT_TRUE(testing_support::WaitUntil([] { return visibleOverlays() == 2; }, 30s));
    QTest::qWait(300); // mapped and focused by the compositor
  }
  void waitForTheEnd() {
    ASSERT_TRUE(testing_support::WaitUntil([] { return !app::requestRunning(); }, 60s));
    finishTasks();
    EXPECT_EQ(visibleOverlays(), 0);
    EXPECT_TRUE(testing_support::WaitUntil([this] { return app_->window()->isVisible(); }));
  }

  std::unique_ptr<wayland_test::ColourCard> card_;
  std::vector<std::string> prompts_; // written on the server's thread, read after the request
};

TEST_F(AreaSelectionWaylandTest, TheDraggedRectangleBecomesTheCaptureAndItsTextReachesTheModel) {
  selectArea();
  // On the second output, around the card's text in its middle.
  ASSERT_TRUE(pointer({"move", "2260", "310", "press", "move", "2860", "410", "release"}));
  waitForTheEnd();

  const std::string file = testing_support::ReadFileOrEmpty(capturePath());
  ASSERT_EQ(file.size(), screenshot::BmpFileSize(600, 100));
  const QImage stored(QString::fromStdString(capturePath()), "BMP");
  for (const QPoint at : {QPoint(0, 0), QPoint(599, 0), QPoint(0, 99), QPoint(599, 99)}) {
    EXPECT_EQ(stored.pixelColor(at), kCardColour) << at.x() << "," << at.y();
  }
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_THAT(prompts_[0], HasSubstr(kCardText.toStdString()));
  EXPECT_THAT(testing_support::OutputPlainText().toStdString(), HasSubstr("Read it."));
}

TEST_F(AreaSelectionWaylandTest, EscapeOrARightClickCancelsAndNothingIsSent) {
  struct Case {
    const char* name;
    std::function<bool()> cancel;
  };
  for (const Case& each : {
           Case{"right click",
                [] {
                  return pointer({"move", "2500", "300", "right"});
                }},
           // Straight to the window of the output the pointer is on: sway hands a virtual
           // keyboard's keys to Qt 6.4 in a way it drops ("unexpected wl_keyboard.leave").
           Case{"escape",
                [] {
                  QWidget* focused = QApplication::activeWindow();
                  if (focused == nullptr ||
                      focused->objectName() != QStringLiteral("areaOverlay")) {
                    return false;
                  }
                  QTest::keyClick(focused, Qt::Key_Escape);
                  return true;
                }},
       }) {
    SCOPED_TRACE(each.name);
    selectArea();
    ASSERT_TRUE(pointer({"move", "2400", "400"}));
    ASSERT_TRUE(each.cancel());
    waitForTheEnd();
    EXPECT_THAT(testing_support::OutputPlainText().toStdString(),
                HasSubstr("Area selection was cancelled"));
  }
  EXPECT_TRUE(prompts_.empty());
}

} // namespace
} // namespace capture_flow_test
