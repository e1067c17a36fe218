// Captures from a real X server: a window with known pixels is shown, captured through both
// transfer paths and stored as BMP, and every pixel is compared.

#include "screenshot/bmp_test_util.h"
#include "screenshot/capture.h"
#include "screenshot/capture_detail.h"
#include "screenshot/pattern_window.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using screenshot::Rectangle;
using screenshot::RgbaImage;
using screenshot::detail::CaptureMethod;
using screenshot_test::kWindowHeight;
using screenshot_test::kWindowWidth;
using screenshot_test::PatternAt;
using screenshot_test::PatternWindow;
using screenshot_test::PixelAt;

// Compares `image`, a capture of `rect`, with the pattern; pixels off the screen must be black.
void expectPattern(const PatternWindow& window, const Rectangle& rect, const RgbaImage& image) {
  // The sizes come first because the loops index the pixels by the rectangle's dimensions. A fatal
  // failure leaves only this helper; the calling test goes on.
  ASSERT_EQ(image.width, rect.width);
  ASSERT_EQ(image.height, rect.height);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      // The rectangle is in screen coordinates and the pattern in window coordinates. With the
      // window at left 1856, a rectangle at x 1863 and image column 1, screenX is 1864 and the
      // pattern column 1864 - 1856 = 8.
      const int screenX = rect.x + x;
      const int screenY = rect.y + y;
      // Only the right and bottom edges are tested, so callers must pass rectangles that start on
      // the screen, and their visible part must lie within the window.
      const bool onScreen = screenX < window.screenWidth() && screenY < window.screenHeight();
      const auto expected = onScreen ? PatternAt(screenX - window.left(), screenY - window.top())
                                     : screenshot_test::Rgb{0, 0, 0};
      ASSERT_EQ(PixelAt(image, x, y), expected) << "pixel " << x << "," << y;
      // Alpha has to be opaque everywhere, including the black pixels beyond the screen.
      ASSERT_EQ(image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3], 0xff);
    }
  }
}

// The window is created anew for each test and goes away when its connection closes in the
// destructor.
class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Not ready means that connecting failed or the root window is not 24 bits deep. Skipping in
    // SetUp also keeps the test body from running.
    if (!window_.ready()) {
      GTEST_SKIP() << "needs an X server with a 24-bit root window";
    }
  }
  // Turns window coordinates into the screen coordinates that the capture functions take.
  Rectangle inWindow(int x, int y, int width, int height) const {
    return {window_.left() + x, window_.top() + y, width, height};
  }
  PatternWindow window_;
};

TEST_F(CaptureTest, DisplayZeroIsTheWholeSingleScreen) {
  auto bounds = screenshot::DisplayBounds(0);
  ASSERT_TRUE(bounds.has_value()) << bounds.error();
  // Holds only on a server with one output, where the display's bounds and the X screen's size are
  // the same.
  EXPECT_EQ(*bounds, (Rectangle{0, 0, window_.screenWidth(), window_.screenHeight()}));

  auto missing = screenshot::DisplayBounds(3);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("display index 3 out of range"), std::string::npos);
}

TEST_F(CaptureTest, BothTransferPathsGiveTheExactPixelsAndTheirBmpDecodesToThem) {
  // In the last rectangle 5 columns and 3 rows are on the screen, so columns 5 to 8 and rows 3 to
  // 6 must come out black.
  const std::vector<Rectangle> rects = {
      inWindow(0, 0, kWindowWidth, kWindowHeight),
      inWindow(3, 5, 1, 1),
      inWindow(7, 2, 3, 9), // odd widths need row padding in the BMP
      inWindow(11, 13, 5, 4),
      inWindow(1, 1, 33, 17),
      // Hangs over the bottom-right corner of the screen.
      {window_.screenWidth() - 5, window_.screenHeight() - 3, 9, 7},
  };
  QTemporaryDir dir;
  // The method is named explicitly so that both paths are exercised, whichever one an ordinary
  // capture would choose.
  for (const auto method : {CaptureMethod::GetImage, CaptureMethod::SharedMemory}) {
    for (const auto& rect : rects) {
      SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << " rect " << rect.x
                                      << "," << rect.y << " " << rect.width << "x" << rect.height);
      auto image = screenshot::detail::CaptureRectangleWith({}, rect, method);
      ASSERT_TRUE(image.has_value()) << image.error();
      expectPattern(window_, rect, *image);

      // One file name serves all the rectangles, so a smaller capture also has to replace a larger
      // one completely.
      const std::string file = dir.filePath("capture.bmp").toStdString();
      ASSERT_TRUE(screenshot::WriteBmpFile(file, *image).has_value());
      const QImage decoded = screenshot_test::DecodeBmp(file);
      ASSERT_EQ(decoded.size(), QSize(rect.width, rect.height));
      for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
          // The image was already compared with the pattern, so it can serve as the reference
          // here, black pixels included.
          ASSERT_EQ(PixelAt(decoded, x, y), PixelAt(*image, x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(CaptureTest, FullDisplayCaptureFromSeveralThreadsAtOnce) {
  auto bounds = screenshot::DisplayBounds(0);
  ASSERT_TRUE(bounds.has_value());
  std::vector<std::future<std::expected<RgbaImage, std::string>>> captures;
  for (int i = 0; i < 4; ++i) {
    // launch::async forces a thread for each capture; the default policy might run them one after
    // another inside get(). The index and rectangle are copied because the loop variable changes
    // while the threads run. Even indexes capture by rectangle, odd ones by display.
    captures.push_back(std::async(std::launch::async, [i, rect = *bounds] {
      return i % 2 == 0 ? screenshot::CaptureRectangle(rect) : screenshot::CaptureDisplay(0);
    }));
  }
  for (auto& capture : captures) {
    auto image = capture.get();
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->width, bounds->width);
    ASSERT_EQ(image->height, bounds->height);
    // A sample is enough for whole-screen images: 7 rows times 13 columns, 91 pixels for each
    // capture.
    for (int y = 0; y < kWindowHeight; y += 7) {
      for (int x = 0; x < kWindowWidth; x += 5) {
        ASSERT_EQ(PixelAt(*image, window_.left() + x, window_.top() + y), PatternAt(x, y));
      }
    }
  }
}

// Shared-memory segments this process created that still exist (attached or not).
int ownSharedMemorySegments() {
  // Linux lists the System V segments of its IPC namespace here, one per line. If the table cannot
  // be opened, the count is 0.
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line); // column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // The first five columns in their order; the fifth is the creating process, and the others are
    // read only to reach it. A line that does not parse is not counted.
    long key, id, perms, size, cpid;
    if (fields >> key >> id >> perms >> size >> cpid && cpid == getpid()) {
      ++count;
    }
  }
  return count;
}

// Captures of different sizes follow one another in both file modes, and only at the end are the
// segments counted, so one leaked per capture would add up.
TEST_F(CaptureTest, StraightToFileMatchesTheScreenAndRepeatedCapturesReuseOneSegment) {
  QTemporaryDir dir;
  for (const auto mode :
       {screenshot::BmpFileMode::ReplaceAtomically, screenshot::BmpFileMode::TruncateInPlace}) {
    // Small, whole-screen and small again: the kept segment serves every size.
    ASSERT_TRUE(screenshot::CaptureRectangle(inWindow(2, 2, 3, 3)).has_value());
    const std::string file = dir.filePath("display.bmp").toStdString();
    auto stored = screenshot::CaptureDisplayToBmpFile(0, file, mode);
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(QFileInfo(QString::fromStdString(file)).size(),
              static_cast<qint64>(
                  screenshot::BmpFileSize(window_.screenWidth(), window_.screenHeight())));
    const QImage decoded = screenshot_test::DecodeBmp(file);
    ASSERT_EQ(decoded.size(), QSize(window_.screenWidth(), window_.screenHeight()));
    // Checks just the window's area, since what the rest of the screen shows is unknown.
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth; ++x) {
        ASSERT_EQ(PixelAt(decoded, window_.left() + x, window_.top() + y), PatternAt(x, y));
      }
    }
    ASSERT_TRUE(screenshot::CaptureRectangle(inWindow(1, 1, 2, 2)).has_value());
  }
  // Zero is accepted as well. The count covers the process, so segments kept by earlier tests in
  // the same run are included.
  EXPECT_LE(ownSharedMemorySegments(), 1);
}

// A picture sent from memory is the very file the capture leaves behind.
TEST_F(CaptureTest, InMemoryCaptureIsByteForByteTheCaptureFile) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("display.bmp").toStdString();
  // The file and the in-memory picture come from two separate captures, so the screen must not
  // change between them.
  ASSERT_TRUE(screenshot::CaptureDisplayToBmpFile(0, file).has_value());
  auto bmp = screenshot::CaptureDisplayToBmp(0);
  ASSERT_TRUE(bmp.has_value()) << bmp.error().message;
  std::ifstream in(file, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bmp->size(), stored.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures, as EXPECT_EQ
  // would.
  EXPECT_TRUE(*bmp == stored) << "the bytes differ";

  auto offline = screenshot::CaptureDisplayToBmp(0, ":4242");
  ASSERT_FALSE(offline.has_value());
  // An unreachable display is a Capture failure, distinct from the steps that concern the file.
  EXPECT_EQ(offline.error().step, screenshot::BmpWriteError::Step::Capture);
}

// Uses no fixture, so it also runs where there is no X server; it relies on no server answering at
// the display it names.
TEST(CaptureWithoutServer, ReportsTheDisplayThatCouldNotBeOpened) {
  auto bounds = screenshot::DisplayBounds(0, ":4242");
  ASSERT_FALSE(bounds.has_value());
  EXPECT_EQ(bounds.error().rfind("cannot open display \":4242\"", 0), 0u) << bounds.error();
  auto image = screenshot::CaptureRectangle({0, 0, 10, 10}, ":4242");
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().rfind("cannot open display", 0), 0u);
  QTemporaryDir dir;
  const std::string file = dir.filePath("never.bmp").toStdString();
  auto stored = screenshot::CaptureDisplayToBmpFile(
      0, file, screenshot::BmpFileMode::ReplaceAtomically, ":4242");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().step, screenshot::BmpWriteError::Step::Capture);
  EXPECT_EQ(stored.error().message.rfind("cannot open display \":4242\"", 0), 0u);
  // The capture fails first, so not even an empty file may appear.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));

  const char* saved = std::getenv("DISPLAY");
  // Copied at once, because the pointer from getenv may no longer be valid after the environment
  // changes.
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  auto unset = screenshot::DisplayBounds(0);
  // Restored before the assertions, so a failure here cannot leave later tests without their
  // display.
  setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error(), "cannot open display: DISPLAY is not set");
}

TEST(CaptureRectangle, RejectsAnEmptyRectangle) {
  auto image = screenshot::CaptureRectangle({0, 0, 0, 10});
  ASSERT_FALSE(image.has_value());
  // The text is width by height, not a hexadecimal number. Without the fixture, the same message
  // is expected whether or not a server is running.
  EXPECT_EQ(image.error(), "invalid capture rectangle 0x10");
}

} // namespace
