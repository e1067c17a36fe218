// The real `screencapture` command on a real X server, driven by the real xdotool: the BMP holds
// exactly the dragged region whichever way the drag went, every way of cancelling leaves no file,
// and no run leaves the pointer or keyboard grabbed.

#include "tools/x11_fixtures.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using area_test::Drag;
using area_test::ImageWindow;
using area_test::Xdotool;

// The pattern fills the bottom-right corner of the 1920x1080 test screen, so drags can run into
// the screen's edge over known pixels.
constexpr int kLeft = 1400;
constexpr int kTop = 700;

// How one run of the command ended. The defaults describe a run that has not succeeded, as 0 is
// the exit code for success.
struct CommandRun {
  int exitCode = -1;
  bool crashed = false;
  QString standardError;
};

// Shows a known pattern on the screen and runs the command against it. Tests pass select() a
// gesture, then check the exit code, the file through expectRegion() and the grabs through
// expectNothingGrabbed(). Every test gets a window and a directory of its own.
class ScreencaptureTest : public ::testing::Test {
protected:
  // Without a usable screen the tests are skipped rather than failed, and their bodies do not run.
  void SetUp() override {
    if (!window_.ready()) {
      GTEST_SKIP() << "needs an X server with a 24-bit root window";
    }
    ASSERT_TRUE(dir_.isValid());
  }

  QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

  // Starts the command on `file`, waits until it holds both grabs, lets `gesture` act, and waits
  // for it to end.
  CommandRun select(const QString& file, const std::function<void()>& gesture) {
    QProcess command;
    command.start(QStringLiteral(SCREENCAPTURE_COMMAND), {"-i", "-s", file});
    EXPECT_TRUE(command.waitForStarted());
    // The callback ends the wait early when the command dies before grabbing. waitForFinished(0)
    // lets QProcess notice an exit without blocking, and the state is looked at first because
    // waitForFinished() returns false for a process already known to have ended.
    const bool armed = area_test::WaitForSelectionGrabs(window_.connection(), window_.root(), [&] {
      return command.state() == QProcess::NotRunning || command.waitForFinished(0);
    });
    EXPECT_TRUE(armed) << "the command never grabbed pointer and keyboard: "
                       << command.readAllStandardError().toStdString();
    // Without the grabs the gesture would land on whatever window is under the pointer, so it is
    // left out.
    if (armed) {
      gesture();
    }
    // A command still running after 20 seconds is killed so that it cannot disturb later runs. The
    // kill shows up as crashed in the result.
    if (!command.waitForFinished(20000)) {
      command.kill();
      command.waitForFinished();
      ADD_FAILURE() << "the command did not end";
    }
    CommandRun run;
    run.crashed = command.exitStatus() != QProcess::NormalExit;
    run.exitCode = command.exitCode();
    run.standardError = QString::fromLocal8Bit(command.readAllStandardError());
    return run;
  }

  void expectNothingGrabbed() {
    EXPECT_FALSE(area_test::PointerGrabbedElsewhere(window_.connection(), window_.root()));
    EXPECT_FALSE(area_test::KeyboardGrabbedElsewhere(window_.connection(), window_.root()));
  }

  // The rectangle is in screen coordinates, not relative to the window: a region at 1500,800 lies
  // 100 pixels right of and 100 below the pattern's corner.
  void expectRegion(const QString& file, const screenshot::Rectangle& rect) {
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly)) << file.toStdString();
    EXPECT_TRUE(area_test::HoldsRegion(raw.readAll(), window_, rect));
  }

  // The pattern is 520 by 380 pixels, which from 1400,700 reaches exactly to the corner at
  // 1920,1080.
  ImageWindow window_{kLeft, kTop, area_test::PatternImage(1920 - kLeft, 1080 - kTop)};
  QTemporaryDir dir_;
};

// A drag in screen coordinates, and the region expected from it as x, y, width and height.
struct DragCase {
  const char* name;
  int fromX, fromY, toX, toY;
  screenshot::Rectangle expected;
};

// The region starts at the smaller x and y of the two points, and its size is their difference, so
// the far column and row are left out. Dragging from 1450,1000 to 1457,990 gives 7 by 10 pixels at
// 1450,990. In the corner case the pointer stops at 1919,1079, which gives 69 by 79.
TEST_F(ScreencaptureTest, WritesExactlyTheDraggedRegionWhicheverWayTheDragGoes) {
  const std::vector<DragCase> cases = {
      {"down-right", 1500, 800, 1620, 870, {1500, 800, 120, 70}},
      {"up-left", 1620, 870, 1500, 800, {1500, 800, 120, 70}},
      {"up-right", 1450, 1000, 1457, 990, {1450, 990, 7, 10}},
      {"down-left", 1703, 751, 1700, 753, {1700, 751, 3, 2}},
      {"one pixel", 1600, 900, 1601, 901, {1600, 900, 1, 1}},
      // The pointer stops at the last pixel of the screen, so the region ends at the edge.
      {"into the corner", 1850, 1000, 5000, 5000, {1850, 1000, 1919 - 1850, 1079 - 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path("selection.bmp");
    // All cases share one file name, so a picture left by the previous case could otherwise pass
    // for this one's.
    QFile::remove(file);
    // A failed ASSERT inside the gesture leaves only the lambda; select() still waits for the
    // command to end.
    const CommandRun run = select(file, [&] { ASSERT_TRUE(Drag(c.fromX, c.fromY, c.toX, c.toY)); });
    ASSERT_FALSE(run.crashed);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    expectRegion(file, c.expected);
    expectNothingGrabbed();
  }
}

TEST_F(ScreencaptureTest, EveryCancelLeavesNoFileNoGrabAndTheNextRunStillWorks) {
  // A way to cancel, as the arguments of a single xdotool call.
  struct CancelCase {
    const char* name;
    QStringList xdotool;
  };
  // Button 1 is the left one and 3 the right. The last two cases end with an ordinary release but
  // enclose no area: the click is 0 by 0, and the line from 1500,800 to 1600,800 is 100 wide and 0
  // high.
  const std::vector<CancelCase> cases = {
      {"escape", {"key", "Escape"}},
      // The button is let go after the cancel so the next case starts with it up.
      {"escape during a drag",
       {"mousemove", "1500", "800", "mousedown", "1", "mousemove", "1600", "900", "key", "Escape",
        "mouseup", "1"}},
      {"right click", {"mousemove", "1500", "800", "click", "3"}},
      {"right click during a drag",
       {"mousemove", "1500", "800", "mousedown", "1", "mousemove", "1600", "900", "click", "3",
        "mouseup", "1"}},
      {"click without a drag", {"mousemove", "1500", "800", "click", "1"}},
      {"drag along a line",
       {"mousemove", "1500", "800", "mousedown", "1", "mousemove", "1600", "800", "mouseup", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString cancelled = path("cancelled.bmp");
    const CommandRun run = select(cancelled, [&] { ASSERT_TRUE(Xdotool(c.xdotool)); });
    ASSERT_FALSE(run.crashed);
    // Exit code 1 tells a cancel from success, which is 0, and from a usage error, which is 2.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("cancelled")) << run.standardError.toStdString();
    EXPECT_FALSE(QFile::exists(cancelled));
    expectNothingGrabbed();

    // A normal drag straight after the cancel shows that nothing it left behind blocks the next
    // selection. From 1420,720 to 1450,740 the region is 30 by 20.
    const QString next = path("next.bmp");
    QFile::remove(next);
    const CommandRun again = select(next, [] { ASSERT_TRUE(Drag(1420, 720, 1450, 740)); });
    ASSERT_EQ(again.exitCode, 0) << again.standardError.toStdString();
    expectRegion(next, {1420, 720, 30, 20});
  }
}

// The test plays the other program by holding the keyboard on its own X connection. select()
// cannot be used here, as it waits for both grabs and the command can never get the second.
TEST_F(ScreencaptureTest, AGrabHeldByAnotherProgramCancelsAndReleasesTheOtherGrab) {
  xcb_connection_t* c = window_.connection();
  // Waiting for the reply makes sure the grab is in place before the command starts.
  auto* held = xcb_grab_keyboard_reply(c,
                                       xcb_grab_keyboard(c, 0, window_.root(), XCB_CURRENT_TIME,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                       nullptr);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->status, XCB_GRAB_STATUS_SUCCESS);
  // xcb hands replies over as malloc'd memory that the caller frees.
  std::free(held);

  QProcess command;
  const QString file = path("blocked.bmp");
  command.start(QStringLiteral(SCREENCAPTURE_COMMAND), {"-i", "-s", file});
  ASSERT_TRUE(command.waitForFinished(20000));
  // Given up before the checks, so that they see only what the command left. xcb merely queues the
  // request, hence the sync.
  xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  window_.sync();

  EXPECT_EQ(command.exitCode(), 1);
  EXPECT_TRUE(QString::fromLocal8Bit(command.readAllStandardError())
                  .contains("cannot grab the keyboard: another program holds it"));
  EXPECT_FALSE(QFile::exists(file));
  // The pointer grab it did get is gone with it.
  expectNothingGrabbed();
}

// A plain TEST without the window fixture, since wrong arguments must be turned down whether or
// not there is a usable screen. The order of the options is fixed, joined options are not
// accepted, and an empty file name counts as wrong too.
TEST(ScreencaptureArguments, AnythingButExactlyDashIDashSFileIsAUsageError) {
  QTemporaryDir dir;
  const QString file = dir.filePath("never.bmp");
  const std::vector<QStringList> wrong = {
      {},
      {"-i"},
      {"-i", "-s"},
      {"-s", "-i", file},
      {"-i", "-s", file, "extra"},
      {"-i", "-x", file},
      {"-is", file},
      {"-i", "-s", ""},
      {"--help"},
  };
  for (const auto& arguments : wrong) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess command;
    command.start(QStringLiteral(SCREENCAPTURE_COMMAND), arguments);
    ASSERT_TRUE(command.waitForFinished(20000));
    EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(command.exitCode(), 2);
    // The whole of standard error is compared, so an extra warning line would fail the test as
    // well.
    EXPECT_EQ(command.readAllStandardError(), QByteArray("usage: screencapture -i -s FILE\n"));
    EXPECT_TRUE(command.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
  }
}

TEST(ScreencaptureWithoutDisplay, FailsAtOnceWithoutAFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("never.bmp");
  QProcess command;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Removed only from the copy handed to the command; the test process keeps its own DISPLAY.
  environment.remove("DISPLAY");
  command.setProcessEnvironment(environment);
  command.start(QStringLiteral(SCREENCAPTURE_COMMAND), {"-i", "-s", file});
  ASSERT_TRUE(command.waitForFinished(20000));
  // The arguments are right here, so the code is 1 for a failed run and not the 2 of a usage
  // error.
  EXPECT_EQ(command.exitCode(), 1);
  EXPECT_EQ(command.readAllStandardError(),
            QByteArray("screencapture: cannot open display: DISPLAY is not set\n"));
  EXPECT_FALSE(QFile::exists(file));
}

} // namespace
