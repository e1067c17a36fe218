// The screenshot portal's answers on a bus of the test's own (no real portal on it), and the
// picture it leaves turned into the capture file.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "bmp_test_util.h"
#include "screenshot/portal/portal_picture.h"
#include "screenshot/portal/screenshot_request.h"
#include "support/fake_portal.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

namespace {

using screenshot::portal::Failure;
using screenshot::portal::Outcome;
using screenshot::portal::ScreenshotRequest;

// Turns the callback into a return value. The outer optional is empty if no answer came within 20
// seconds; otherwise the Outcome inside holds either the picture's URI or a Failure.
std::optional<Outcome> ask() {
  std::optional<Outcome> outcome;
  ScreenshotRequest::start(QDBusConnection::sessionBus(),
                           [&outcome](Outcome answer) { outcome = std::move(answer); });
  // The wait's own result is not needed, because the optional already tells an answer from a
  // timeout.
  testing_support::WaitUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20));
  return outcome;
}

TEST(ScreenshotRequestTest, EachAnswerOfThePortalBecomesItsOutcome) {
  // An empty failure means that the request is expected to succeed.
  struct Case {
    unsigned code;
    std::optional<Failure::Kind> failure;
  };
  // Code 3 shows that a value beyond 2 is treated as a failure as well, not as a success or a
  // cancellation.
  for (const Case& each : {Case{0, std::nullopt}, Case{1, Failure::Kind::Cancelled},
                           Case{2, Failure::Kind::Failed}, Case{3, Failure::Kind::Failed}}) {
    SCOPED_TRACE(each.code);
    // Lives for one round of the loop, so the next code gets a portal of its own.
    testing_support::FakePortal portal(each.code, QStringLiteral("file:///tmp/shot.png"));
    ASSERT_TRUE(portal.ready());
    const auto outcome = ask();
    ASSERT_TRUE(outcome.has_value());
    if (each.failure) {
      ASSERT_FALSE(outcome->has_value());
      EXPECT_EQ(outcome->error().kind, *each.failure);
    } else {
      ASSERT_TRUE(outcome->has_value()) << outcome->error().detail;
      // The first star opens the optional, the second the Outcome.
      EXPECT_EQ(**outcome, QStringLiteral("file:///tmp/shot.png"));
    }
  }
}

// No fake portal is created here, and those of other tests must be gone from the bus by now.
// ServiceUnknown is part of the D-Bus error for a name nobody owns.
TEST(ScreenshotRequestTest, NoPortalOnTheBusIsReportedAsMissing) {
  const auto outcome = ask();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, Failure::Kind::Missing);
  EXPECT_NE(outcome->error().detail.find("ServiceUnknown"), std::string::npos)
      << outcome->error().detail;
}

TEST(ScreenshotRequestTest, ClosingAWaitingRequestClosesItAtThePortalAndReportsNothing) {
  testing_support::FakePortal portal(0, QStringLiteral("file:///tmp/shot.png"));
  ASSERT_TRUE(portal.ready());
  // The portal would answer 0, a success, so without holding it back the callback could run before
  // close() does.
  portal.holdAnswers();
  bool called = false;
  auto* request = ScreenshotRequest::start(QDBusConnection::sessionBus(),
                                           [&called](const Outcome&) { called = true; });
  // Closing only after the request has arrived makes sure the portal has something to close.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return portal.requests() == 1; }));
  request->close();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return portal.closes() == 1; }));
  // Gives a callback that is still queued the chance to run, so that the next check means
  // something.
  QCoreApplication::processEvents();
  EXPECT_FALSE(called);
}

class PortalPictureTest : public ::testing::Test {
protected:
  // A picture written as the portal's backends write one.
  QString writePng(const QString& path) {
    // One pixel of another colour at an off-centre position shows that the picture was really
    // decoded, and the right way up.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(3, 4, QColor(250, 5, 120));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  static QString uri(const QString& path) { return QStringLiteral("file://") + path; }

  QTemporaryDir temporary_;
};

TEST_F(PortalPictureTest, APictureInATemporaryDirectoryIsReadThenDeleted) {
  ASSERT_TRUE(temporary_.isValid());
  // No directory list is passed to TakePicture below, so it has to learn from TMPDIR that this
  // directory is temporary.
  testing_support::ScopedEnv tmpdir("TMPDIR", temporary_.path().toStdString());
  const QString path = writePng(temporary_.filePath(QStringLiteral("out.png")));
  const auto picture = screenshot::portal::TakePicture(uri(path));
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->size(), QSize(40, 30));
  EXPECT_EQ(picture->pixelColor(3, 4), QColor(250, 5, 120));
  // The picture stays usable after its file is gone, since the pixels are already in memory.
  EXPECT_FALSE(QFile::exists(path));
}

// Wherever the checkout and the test's own directories lie (a clone under /tmp, say), "elsewhere"
// is simply a directory not named as temporary.
TEST_F(PortalPictureTest, APictureElsewhereIsLeftWhereItIs) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(temporary_.isValid() && elsewhere.isValid());
  const QString path = writePng(elsewhere.filePath(QStringLiteral("Screenshot.png")));
  // The list names only the other directory as temporary, so this picture may be read but not
  // deleted.
  ASSERT_TRUE(screenshot::portal::TakePicture(uri(path), {temporary_.path()}).has_value());
  EXPECT_TRUE(QFile::exists(path));
  // A directory whose name merely starts like a temporary one is not inside it.
  const QString sibling = writePng(elsewhere.path() + QStringLiteral("-kept.png"));
  ASSERT_TRUE(screenshot::portal::TakePicture(uri(sibling), {elsewhere.path()}).has_value());
  EXPECT_TRUE(QFile::exists(sibling));
  // It lies beside the temporary directory, not in it, so it is not removed along with it.
  QFile::remove(sibling);
}

// In a directory anyone may write to, a file of another user's could stand where the portal's
// picture is expected: it is neither read nor deleted.
TEST_F(PortalPictureTest, AnotherUsersFileIsNeitherReadNorDeleted) {
  ASSERT_TRUE(temporary_.isValid());
  QString foreign;
  // Only root can give a file away. Any other user needs a file that already belongs to someone
  // else.
  if (::geteuid() == 0) {
    foreign = writePng(temporary_.filePath(QStringLiteral("out.png")));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  } else {
    foreign = QStringLiteral("/etc/passwd"); // root's, readable by all
  }
  const auto picture = screenshot::portal::TakePicture(uri(foreign), {temporary_.path()});
  ASSERT_FALSE(picture.has_value());
  // The message matters: /etc/passwd is no picture and would be refused anyway, so only the text
  // shows that ownership was the reason.
  EXPECT_NE(picture.error().find("belongs to another user"), std::string::npos) << picture.error();
  EXPECT_TRUE(QFile::exists(foreign));
}

TEST_F(PortalPictureTest, AnythingButALocalPictureFileIsRefusedUntouched) {
  ASSERT_TRUE(temporary_.isValid());
  // Makes the directory count as temporary, so the files below are spared because they were
  // refused and not because of where they lie.
  testing_support::ScopedEnv tmpdir("TMPDIR", temporary_.path().toStdString());
  const QString picture = writePng(temporary_.filePath(QStringLiteral("real.png")));
  const QString link = temporary_.filePath(QStringLiteral("link.png"));
  ASSERT_TRUE(QFile::link(picture, link));
  const QString fifo = temporary_.filePath(QStringLiteral("fifo.png"));
  // Opening a FIFO for reading normally blocks until a writer appears, so a careless open would
  // hang the test here.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString text = temporary_.filePath(QStringLiteral("text.png"));
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  // Closing flushes the text, so the refusal is for its content and not for an empty file.
  file.close();

  // Covers a foreign scheme, a foreign host, paths without a scheme or a leading slash, a link, a
  // FIFO, a directory, an absent file, a file that is no picture, and an empty string.
  for (const QString& refused :
       {QStringLiteral("https://example.com/out.png"), QStringLiteral("file://otherhost") + picture,
        QStringLiteral("out.png"), QStringLiteral("file:relative.png"), uri(link), uri(fifo),
        uri(temporary_.path()), uri(temporary_.filePath(QStringLiteral("gone.png"))), uri(text),
        QString()}) {
    SCOPED_TRACE(refused.toStdString());
    EXPECT_FALSE(screenshot::portal::TakePicture(refused).has_value());
  }
  EXPECT_TRUE(QFile::exists(picture)); // the link's target is nobody's screenshot to delete
}

TEST(OutputInPictureTest, FindsTheOutputInPicturesOfEveryScale) {
  // Two outputs side by side, 1920 + 1280 = 3200 wide; the second is the one looked for.
  const QRect desktop(0, 0, 3200, 1080);
  const QRect second(1920, 0, 1280, 720);
  EXPECT_EQ(screenshot::portal::OutputInPicture({3200, 1080}, desktop, second), second);
  // The picture is 6400 / 3200 = 2 times the desktop, so x 1920 becomes 3840 and 1280x720 becomes
  // 2560x1440.
  EXPECT_EQ(screenshot::portal::OutputInPicture({6400, 2160}, desktop, second),
            QRect(3840, 0, 2560, 1440));
  // Outputs left of or above the origin.
  EXPECT_EQ(screenshot::portal::OutputInPicture({3200, 1080}, QRect(-1920, 0, 3200, 1080),
                                                QRect(-1920, 0, 1920, 1080)),
            QRect(0, 0, 1920, 1080));
  // An empty rectangle, and one that ends at 3000 + 1280 = 4280, past the desktop's 3200. Both
  // fall back to the whole picture.
  for (const QRect& unknown : {QRect(), QRect(3000, 0, 1280, 720)}) {
    EXPECT_EQ(screenshot::portal::OutputInPicture({3200, 1080}, desktop, unknown),
              QRect(0, 0, 3200, 1080));
  }
}

TEST(StorePictureTest, ThePartBecomesAPrivate24BitBmp) {
  QTemporaryDir directory;
  QImage picture(64, 32, QImage::Format_ARGB32);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const auto rgb = screenshot_test::PatternAt(x, y);
      picture.setPixel(x, y, qRgba(rgb.r, rgb.g, rgb.b, 255));
    }
  }
  const std::string path = directory.filePath(QStringLiteral("shot.bmp")).toStdString();
  // The part starts away from the origin and has an odd width, so a swapped offset or missing row
  // padding would show.
  ASSERT_TRUE(screenshot::portal::StorePicture(picture, QRect(10, 5, 21, 9), path).has_value());
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // 21 * 3 = 63 bytes are padded to 64, times 9 rows plus 54 gives 630.
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), screenshot::BmpFileSize(21, 9));
  const QImage stored = screenshot_test::DecodeBmp(path);
  ASSERT_EQ(stored.size(), QSize(21, 9));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 21; ++x) {
      // Stored pixel (0, 0) is pixel (10, 5) of the picture, hence the shift.
      ASSERT_EQ(screenshot_test::PixelAt(stored, x, y), screenshot_test::PatternAt(x + 10, y + 5));
    }
  }
}

} // namespace
