// "📸 Select Area" on a real X server with the real `screencapture` command, the pointer and
// keyboard driven by the real xdotool: the window really unmaps, the dragged region is what the
// model receives, and Escape brings the window back with no capture and no grab left.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gmock/gmock.h>
#include <xcb/xcb.h>

#include "app/capture/analysis.h"
#include "app/capture/area_selection.h"
#include "app/capture/capture_texts.h"
#include "app/capture/prompts.h"
#include "app/common/text_templates.h"
#include "area_selection_fixture.h"
#include "config/preferences.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"
#include "tools/x11_fixtures.h"

namespace area_selection_test {
namespace {

using app::fillTemplate;
using area_test::ImageWindow;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts the built screencapture program where the other fixture puts a script, and checks its
// effects by asking the X server. A test shows an ImageWindow with known pixels, starts a
// selection, hands its pointer or key action to whenArmed(), finishes the tasks and then compares
// what the model received with those pixels.
class RealSelectionTest : public AreaSelectionTest {
protected:
  // The base class comes first because it prepares the tool directory that the link goes into. The
  // binary directory is taken from the environment and must hold an already built command.
  void SetUp() override {
    AreaSelectionTest::SetUp();
    const char* binaryDirectory = std::getenv("TARNWHISTLE_BINARY_DIR");
    ASSERT_NE(binaryDirectory, nullptr);
    const QString command =
        QString::fromLocal8Bit(binaryDirectory) + "/tools/screencapture/screencapture";
    ASSERT_TRUE(QFile::exists(command)) << "build the screencapture target first";
    ASSERT_TRUE(QFile::link(command, toolDirectory() + "/screencapture"));
    // The window has to be up before a test begins, so that finding it unmapped later means the
    // selection took it away.
    testing_support::WaitUntil([&] { return app_->window()->isVisible(); });
  }

  // Once the command holds pointer and keyboard, checks that the main window is really off the
  // screen and lets `gesture` act.
  void whenArmed(const ImageWindow& screen, const std::function<void()>& gesture) {
    // Input sent before the command holds the keyboard would go to some other window, so the
    // gesture waits for the grab. The pointer is then checked without waiting, which requires it
    // to be held by the time the keyboard is.
    const bool armed = testing_support::WaitUntil(
        [&] { return area_test::KeyboardGrabbedElsewhere(screen.connection(), screen.root()); },
        std::chrono::seconds(20));
    ASSERT_TRUE(armed) << "screencapture never took the keyboard";
    EXPECT_TRUE(area_test::PointerGrabbedElsewhere(screen.connection(), screen.root()));
    // Asks the server and not Qt: isVisible() reports what the program requested, while this tells
    // whether the window is still on the screen.
    EXPECT_FALSE(mapped(screen.connection(), app_->window()->winId()));
    gesture();
  }

  // Viewable means that the window and all its ancestors are mapped, so a window inside an
  // unmapped frame counts as gone. A failed request gives a null reply and counts as not mapped;
  // the reply belongs to the caller, and free() accepts null.
  static bool mapped(xcb_connection_t* c, WId window) {
    auto* attributes = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

  // The window's return passes through the X server and may take a moment, so it is waited for.
  // The grabs are checked once after that, as they must be released by the time the window is
  // back.
  void expectBackWithNothingGrabbed(const ImageWindow& screen) {
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return mapped(screen.connection(), app_->window()->winId()); }));
    EXPECT_FALSE(area_test::PointerGrabbedElsewhere(screen.connection(), screen.root()));
    EXPECT_FALSE(area_test::KeyboardGrabbedElsewhere(screen.connection(), screen.root()));
  }
};

// Drags from the lower right corner to the upper left, so the command has to sort the corners
// before it cuts out the region.
TEST_F(RealSelectionTest, VisionReceivesExactlyTheRegionDraggedUpAndLeft) {
  // The pattern covers x 1400 to 1919 and y 700 to 1079, so the whole drag stays on pixels whose
  // values are known.
  ImageWindow screen(1400, 700, area_test::PatternImage(520, 380));
  ASSERT_TRUE(screen.ready());
  testing_support::WriteFile(capturePath(), "previous capture");
  std::vector<testing_support::GenerateCall> calls;
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return std::string("A colourful pattern.");
  });

  testing_support::StdoutCapture output;
  startSelection();
  whenArmed(screen, [] { ASSERT_TRUE(area_test::Drag(1700, 950, 1500, 800)); });
  finishTasks();
  const std::string log = output.stop();

  expectBackWithNothingGrabbed(screen);
  EXPECT_EQ(testing_support::OutputPlainText(),
            rendered(fillTemplate(app::capture_texts::kSelectedAreaVisionAnalysis,
                                  {"llava:7b", "A colourful pattern."})));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prompt, app::prompts::kCaptureVisionPrompt);
  ASSERT_EQ(calls[0].images.size(), 1u);
  // From (1700, 950) to (1500, 800) the smaller coordinates give the corner and the differences
  // the size: 200 wide and 150 high.
  EXPECT_TRUE(area_test::HoldsRegion(QByteArray::fromStdString(calls[0].images[0]), screen,
                                     {1500, 800, 200, 150}));
  EXPECT_THAT(log, EndsWith("\nInvisible screenshot captured: latest_screenshot.bmp\n"));
}

TEST_F(RealSelectionTest, OcrReadsTheTextOfTheDraggedRegion) {
  ImageWindow screen(1000, 700,
                     capture_flow_test::renderCode(
                         {QStringLiteral("def add(a, b):"), QStringLiteral("    return a + b")}));
  ASSERT_TRUE(screen.ready());
  // Sends the selection down the text route although the model is still llava:7b, which the vision
  // tests give pictures: the mode decides, not the model.
  app::state().write(&app::SharedFields::useOCRMode, true);
  const std::string answer = "Adds.\n\n```python\ndef add(a, b):\n    return a + b\n```";
  std::vector<testing_support::GenerateCall> calls;
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return answer;
  });

  startSelection();
  // The drag starts at the window's own corner and spans 900 by 260 pixels, to take in both lines
  // of code with room around them.
  whenArmed(screen, [] { ASSERT_TRUE(area_test::Drag(1000, 700, 1900, 960)); });
  finishTasks();

  expectBackWithNothingGrabbed(screen);
  EXPECT_EQ(testing_support::OutputPlainText(),
            rendered(fillTemplate(app::capture_texts::kSelectedAreaAnalysis,
                                  {"llava:7b", app::formatCodeResponse(answer)})));
  ASSERT_EQ(calls.size(), 1u);
  // No action is selected, so the instruction is the one for an empty list; the recognised text
  // starts right after this header.
  const std::string header = app::areaTextPrompt({}) + "\n\nText to analyze:\n";
  ASSERT_THAT(calls[0].prompt, StartsWith(header));
  EXPECT_THAT(calls[0].prompt.substr(header.size()), HasSubstr("def add(a, b):"));
}

// Covers a cancel and the selection after it in one test, because the second shows that the first
// left neither a grab nor a lost question behind.
TEST_F(RealSelectionTest, EscapeBringsTheWindowBackWithTheCancellationAndNoCapture) {
  ImageWindow screen(1400, 700, area_test::PatternImage(520, 380));
  ASSERT_TRUE(screen.ready());
  testing_support::WriteFile(capturePath(), "previous capture");
  // The question that went with the selection comes back to the box when nothing was captured.
  auto* box = app_->window()->findChild<QPlainTextEdit*>(QStringLiteral("aiEntry"));
  ASSERT_NE(box, nullptr);
  box->setPlainText(QStringLiteral("Which colour is largest?"));

  testing_support::StdoutCapture output;
  startSelection();
  whenArmed(screen, [] { ASSERT_TRUE(area_test::Xdotool({"key", "Escape"})); });
  finishTasks();
  const std::string log = output.stop();

  expectBackWithNothingGrabbed(screen);
  EXPECT_EQ(testing_support::OutputPlainText(),
            rendered(std::string(app::capture_texts::kSelectionCancelled)));
  // A cancelled selection also removes the earlier capture, so later analysis cannot mistake it
  // for the new one.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(capturePath())));
  EXPECT_EQ(log, "Invisible screenshot cancelled or failed: exit status 1\n");
  EXPECT_TRUE(fake_.requests().empty());
  // The text may be put back after the tasks have finished, so it is waited for and not read once.
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] { return box->toPlainText() == QStringLiteral("Which colour is largest?"); }));

  // A second selection right after the cancel works, and asks the question given back.
  std::vector<std::string> prompts;
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    prompts.push_back(call.prompt);
    return std::string("Again.");
  });
  startSelection();
  // A region of 20 by 10 pixels is enough here, since the test looks at the question and not at
  // the picture.
  whenArmed(screen, [] { ASSERT_TRUE(area_test::Drag(1450, 750, 1470, 760)); });
  finishTasks();
  expectBackWithNothingGrabbed(screen);
  EXPECT_EQ(
      testing_support::OutputPlainText(),
      rendered(fillTemplate(app::capture_texts::kSelectedAreaVisionAnalysis,
                            {"llava:7b", "**Question:** Which colour is largest?\n\nAgain."})));
  // The question is the entire prompt: it replaces the standard vision prompt instead of being
  // added to it. This time it was used, so the box is left empty.
  EXPECT_EQ(prompts, std::vector<std::string>{"Which colour is largest?"});
  EXPECT_TRUE(box->toPlainText().isEmpty());
}

// Settings ▸ "Visible Area Selection": no warning, our window leaves, the screen's still picture
// shows dimmed but for the rectangle being dragged, and that rectangle is what the model gets.
TEST_F(RealSelectionTest, VisibleSelectionShowsTheRectangleWhileItIsDragged) {
  ImageWindow screen(1400, 700, area_test::PatternImage(520, 380));
  ASSERT_TRUE(screen.ready());
  std::vector<testing_support::GenerateCall> calls;
  fake_.setResponder([&](const testing_support::GenerateCall& call) {
    calls.push_back(call);
    return std::string("Seen.");
  });
  QAction* item =
      testing_support::FindMenuAction(app_->window(), "Settings", "Visible Area Selection");
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->isCheckable());
  item->trigger();
  EXPECT_TRUE(app::visibleAreaSelection());
  EXPECT_THAT(testing_support::ReadFileOrEmpty(config::GetPreferencesPath()),
              HasSubstr("\"visible_area_selection\": true"));

  // startSelection() cannot be used because it requires the warning dialog, which this mode skips.
  testing_support::FindButton(app_->window(), QStringLiteral("📸 Select Area"))->click();
  EXPECT_EQ(testing_support::FindTopLevel(app::toQString(app::capture_texts::kAreaDialogTitle)),
            nullptr);
  QWidget* overlay = nullptr;
  // Being visible in Qt is not enough: the window must also be exposed, meaning that it is really
  // shown and can be painted. The visibility test comes first, so windowHandle() is not called on
  // an overlay without a native window.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (window->objectName() == QStringLiteral("areaOverlay") && window->isVisible()) {
            overlay = window;
          }
        }
        return overlay != nullptr && overlay->windowHandle()->isExposed();
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(app_->window()->isVisible());
  EXPECT_EQ(overlay->geometry(), overlay->screen()->geometry());
  // Leaves time for the overlay to settle on the screen before the pointer is pressed over it.
  QTest::qWait(300);

  // Half way through the drag: the picture as it is inside, dimmed outside, the edge drawn. The
  // drag starts beside the pattern's window, which stays above every managed window.
  ASSERT_TRUE(area_test::Xdotool({"mousemove", "1300", "600", "mousedown", "1", "mousemove", "1500",
                                  "800", "mousemove", "1700", "950"}));
  QImage drawn;
  // Refers to drawn and does not copy it, so each call reads the latest grab taken in the loop
  // below.
  const auto at = [&](int x, int y) { return screenshot_test::PixelAt(drawn, x, y); };
  // The pointer's moves arrive from another process, so the overlay is grabbed again until (1600,
  // 870), which lies inside the rectangle, shows its undimmed colour.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    drawn = overlay->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return at(1600, 870) == screen.expectedAt(1600, 870);
  }));
  // The rectangle ends at y 950, so y 1000 is outside it but still over the pattern, and the same
  // pixel can be compared before and after dimming.
  const auto outside = at(1600, 1000);
  const auto under = screen.expectedAt(1600, 1000);
  EXPECT_LT(int(outside.r) + outside.g + outside.b, int(under.r) + under.g + under.b)
      << "not dimmed outside the rectangle";
  // With the lower end at 950, row 949 is the last one inside the rectangle, where the edge
  // replaces the pattern's own colour.
  EXPECT_FALSE(at(1600, 949) == screen.expectedAt(1600, 949)) << "no edge drawn";
  // The overlay may be deleted once it closes; a QPointer then turns null, where the plain pointer
  // would dangle during the wait.
  const QPointer<QWidget> shown(overlay);
  ASSERT_TRUE(area_test::Xdotool({"mouseup", "1"}));
  // The release is handled on this thread: the overlay closes itself once it has the area.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return shown.isNull() || !shown->isVisible(); }));

  finishTasks();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return app_->window()->isVisible(); }));
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].images.size(), 1u);
  const QImage sent = QImage::fromData(QByteArray::fromStdString(calls[0].images[0]), "BMP");
  // From (1300, 600) to (1700, 950) the area is 400 by 350. Screen point (1600, 870) becomes (300,
  // 270) in the crop, and its full colour shows that the model gets the picture without the
  // dimming.
  EXPECT_EQ(sent.size(), QSize(400, 350));
  EXPECT_TRUE(screenshot_test::PixelAt(sent, 300, 270) == screen.expectedAt(1600, 870));
}

} // namespace
} // namespace area_selection_test
