// The shipped program on a Wayland session, driven as a screen reader user drives it: its
// controls over AT-SPI, an area dragged with the compositor's pointer, and what reaches the Ollama
// test double from Select Area, Analyze Last and Full Screen.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_helpers.h"
#include "support/atspi_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"
#include "wayland_session.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Width and height from a BMP file's header.
std::pair<int, int> bmpSize(const std::string& file) {
  std::int32_t width = 0;
  std::int32_t height = 0;
  if (file.size() >= 26) {
    std::memcpy(&width, file.data() + 18, 4);
    std::memcpy(&height, file.data() + 22, 4);
  }
  return {width, height};
}

// The share of `picture`'s pixels that differ from its top-left one: the bare desktop is one
// colour, our window is not.
double shareUnlikeTheDesktop(const QImage& picture) {
  const QRgb desktop = picture.pixel(0, 0);
  qint64 unlike = 0;
  for (int y = 0; y < picture.height(); y += 4) {
    for (int x = 0; x < picture.width(); x += 4) {
      unlike += picture.pixel(x, y) != desktop ? 1 : 0;
    }
  }
  const qint64 samples = qint64((picture.width() + 3) / 4) * ((picture.height() + 3) / 4);
  return samples == 0 ? 1.0 : double(unlike) / double(samples);
}

class ProgramWaylandTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(TARNWHISTLE_VIRTUAL_POINTER).empty()) {
      GTEST_SKIP() << "virtual_pointer was not built (libwayland-dev missing)";
    }
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "llava:7b"})");
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + fake_.baseUrl() + R"("})");
    WriteFakeOllama(program_.toolDirectory());
    fake_.setModelNames({"llava:7b"});
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      images_.push_back(call.images.empty() ? std::string() : call.images.front());
      return std::string("Seen.");
    });
    wayland_test::FocusOutput(QStringLiteral("HEADLESS-1"));
    // Left to the program, which picks Wayland on a Wayland session.
    program_.setPlatform(QString());
    program_.start();
    pid_ = QString::number(program_.processId());
    ASSERT_TRUE(WaitUntil([this] { return shows("🖥️ Full Screen"); }, 30s))
        << program_.standardError().toStdString();
  }

  bool shows(const QString& name) {
    for (const QString& line : RunAtspiDriver({"dump", pid_}).split(u'\n')) {
      const QJsonObject control = QJsonDocument::fromJson(line.toUtf8()).object();
      if (control["name"].toString() == name && control["showing"].toBool()) {
        return true;
      }
    }
    return false;
  }
  bool press(const QString& name) {
    int status = -1;
    RunAtspiDriver({"press", pid_, name}, &status);
    return status == 0;
  }
  // The images of the requests so far, once there are `count`.
  std::vector<std::string> images(std::size_t count) {
    WaitUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return images_.size() >= count;
        },
        60s);
    std::lock_guard lock(mutex_);
    return images_;
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  FakeOllama fake_;
  RealProgram program_;
  QString pid_;
  std::mutex mutex_;
  std::vector<std::string> images_;
};

TEST_F(ProgramWaylandTest, SelectAreaAnalyzeLastAndFullScreenReachTheModelFromTheRealProgram) {
  for (const char* name : {"📸 Select Area", "🔄 Analyze Last", "Send"}) {
    EXPECT_TRUE(shows(QString::fromUtf8(name))) << name;
  }

  ASSERT_TRUE(press(QStringLiteral("📸 Select Area")));
  // Both outputs covered by the desktop's picture, full screen: two windows of ours and
  // nothing else.
  ASSERT_TRUE(WaitUntil(
      [] {
        return wayland_test::Sway({QStringLiteral("-t"), QStringLiteral("get_tree")})
                   .count(QStringLiteral("\"app_id\": \"tarnwhistle\"")) == 2;
      },
      30s));
  QTest::qWait(300);
  QProcess pointer;
  pointer.start(QStringLiteral(TARNWHISTLE_VIRTUAL_POINTER),
                {"3200x1080", "move", "100", "100", "press", "move", "500", "300", "release"});
  ASSERT_TRUE(pointer.waitForFinished(30000) && pointer.exitCode() == 0);
  auto sent = images(1);
  ASSERT_EQ(sent.size(), 1u) << program_.standardOutput().toStdString()
                             << program_.standardError().toStdString();
  EXPECT_EQ(bmpSize(sent[0]), std::make_pair(400, 200));

  // Back, and still running after the overlay's windows closed.
  ASSERT_TRUE(WaitUntil([this] { return shows("🔄 Analyze Last"); }, 20s));
  ASSERT_TRUE(press(QStringLiteral("🔄 Analyze Last")));
  sent = images(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);

  ASSERT_TRUE(WaitUntil([this] { return shows("🖥️ Full Screen"); }, 20s));
  ASSERT_TRUE(press(QStringLiteral("🖥️ Full Screen")));
  sent = images(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(bmpSize(sent[2]), std::make_pair(1920, 1080)); // the output our window is on
  EXPECT_TRUE(program_.running());
}

// `--full-screen` sent twice in a row (a shortcut pressed twice): the second capture starts while
// the first has our window hidden, and neither picture may show it, though the first capture ends
// while the second one waits for the desktop.
TEST_F(ProgramWaylandTest, TwoFullScreenCapturesInARowLeaveOurWindowOutOfBothPictures) {
  RealProgram first;
  RealProgram second;
  for (RealProgram* later : {&first, &second}) {
    later->setPlatform(QString());
    later->shareRuntimeDirectoryWith(program_);
    later->start({"--full-screen"});
    QTest::qWait(600);
  }
  for (RealProgram* later : {&first, &second}) {
    EXPECT_EQ(later->waitForExit(15000), 0) << later->standardError().toStdString();
  }
  auto sent = images(1);
  ASSERT_FALSE(sent.empty()) << program_.standardError().toStdString();
  // A second request may still be on its way, or the second capture replaced the first.
  WaitUntil(
      [&] {
        std::lock_guard lock(mutex_);
        return images_.size() >= 2;
      },
      4s);
  ASSERT_TRUE(WaitUntil([this] { return shows("🖥️ Full Screen"); }, 20s));
  sent = images(1);
  for (std::size_t each = 0; each < sent.size(); ++each) {
    SCOPED_TRACE(each);
    const QImage picture = QImage::fromData(
        QByteArray(sent[each].data(), static_cast<qsizetype>(sent[each].size())), "BMP");
    ASSERT_FALSE(picture.isNull());
    EXPECT_LT(shareUnlikeTheDesktop(picture), 0.01);
  }
}

} // namespace
