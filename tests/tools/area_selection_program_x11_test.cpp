// The shipped program and the shipped `screencapture` together on a private X server: buttons
// pressed over AT-SPI by their visible texts, the region dragged and Escape pressed with the real
// xdotool, the model played by the Ollama test double on its usual port.

#include "tools/x11_fixtures.h"

#include "support/atspi_driver.h"
#include "support/fake_ollama.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether a showing control of the program has this name (a button) or holds this text (the
// output panel), polling until it does or the time is up.
bool waitForControl(qint64 pid, const QString& wanted, std::chrono::seconds timeout = 60s) {
  // The loop dumps at least once, and the deadline is looked at only between dumps, so a slow dump
  // can run past it.
  const auto deadline = Clock::now() + timeout;
  do {
    const QString dump =
        testing_support::RunAtspiDriver({QStringLiteral("dump"), QString::number(pid)});
    // The driver's output is read as one JSON object per line. A line that does not parse becomes
    // an empty object, whose "showing" is false, so it is passed over.
    for (const QString& line : dump.split(u'\n', Qt::SkipEmptyParts)) {
      const QJsonObject control = QJsonDocument::fromJson(line.toUtf8()).object();
      if (control[QStringLiteral("showing")].toBool() &&
          (control[QStringLiteral("name")].toString() == wanted ||
           control[QStringLiteral("text")].toString().contains(wanted))) {
        return true;
      }
    }
    QThread::msleep(250);
  } while (Clock::now() < deadline);
  return false;
}

// Succeeds only when the driver reports status 0; the initial -1 makes a status that was never
// filled in count as a failure.
bool press(qint64 pid, const QString& name) {
  int status = -1;
  testing_support::RunAtspiDriver({QStringLiteral("press"), QString::number(pid), name}, &status);
  return status == 0;
}

// One run of the program: the model it is configured with, the picture on the screen and what must
// come of selecting it. A null expectedInPrompt also picks which checks are made on the model
// call.
struct ModelCase {
  const char* model;
  const char* expectedHeading;
  QImage picture;
  const char* expectedInPrompt; // OCR: recognised text; vision: none, the image is compared
};

// Each case starts the program with a fresh home and makes two selections in the same process: a
// drag that must reach the model, then an Escape that must not leave a picture behind. The model
// double is shared by the cases, so its record of calls is emptied between them.
TEST(AreaSelectionProgram, SelectAreaThenEscapeInTheShippedProgram) {
  testing_support::FakeOllama ollama(11434);
  ASSERT_TRUE(ollama.listening()) << "port 11434 is taken";
  ollama.setModelNames({"llava:7b", "mistral:7b"});
  std::mutex callsMutex;
  std::vector<testing_support::GenerateCall> calls;
  // The responder and the test body both use calls, so each takes callsMutex first.
  ollama.setResponder([&](const testing_support::GenerateCall& call) {
    std::lock_guard lock(callsMutex);
    calls.push_back(call);
    return std::string("Looked at it.");
  });

  QImage code(900, 200, QImage::Format_RGB32);
  code.fill(Qt::white);
  {
    // The inner block ends the painter before the image is copied into the cases below.
    QPainter painter(&code);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(30);
    painter.setFont(font);
    painter.drawText(30, 80, QStringLiteral("print(sum([1, 2, 3]))"));
  }
  // The vision case compares the image that was sent. The text case asks only for the start of the
  // drawn line, so a misread digit or closing bracket further on does not fail it.
  const std::vector<ModelCase> cases = {
      {"llava:7b", "Selected Area Vision Analysis", area_test::PatternImage(400, 300), nullptr},
      {"mistral:7b", "Selected Area Analysis", code, "print(sum("},
  };
  // The accessibility bus starts on first use; a program only registers with a running one.
  testing_support::RunAtspiDriver({QStringLiteral("pids"), QStringLiteral("warm-up")});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    QTemporaryDir home, work, tools;
    QDir(home.path()).mkpath(QStringLiteral(".tarnwhistle"));
    // For the first case this writes {"setup_completed": true, "selected_model": "llava:7b"}.
    testing_support::WriteFile(home.path().toStdString() + "/.tarnwhistle/config.json",
                               std::string(R"({"setup_completed": true, "selected_model": ")") +
                                   c.model + "\"}");
    // Answers every invocation with a version line and exit status 0, whatever the arguments.
    testing_support::WriteFile(tools.path().toStdString() + "/ollama",
                               "#!/bin/sh\necho 'ollama version is 0.0.0'\n");
    QFile::setPermissions(tools.path() + "/ollama",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The link gives the built command the plain name screencapture in the first PATH entry, ahead
    // of any installed one.
    ASSERT_TRUE(
        QFile::link(QStringLiteral(SCREENCAPTURE_COMMAND), tools.path() + "/screencapture"));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("PATH"), tools.path() + ":/usr/bin:/bin");
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Makes Qt switch its accessibility bridge on without an assistive tool asking for it; the
    // AT-SPI driver could not see the buttons otherwise.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    // The capture is named by a relative path, so it lands in this directory, where the test looks
    // for it.
    program.setWorkingDirectory(work.path());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(QStringLiteral(TARNWHISTLE_EXECUTABLE), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    const qint64 pid = program.processId();
    const QString capture = work.filePath(QStringLiteral("latest_screenshot.bmp"));

    area_test::ImageWindow screen(1300, 650, c.picture);
    ASSERT_TRUE(screen.ready());
    // Walks through the two buttons and lets the gesture act only once the pointer and keyboard
    // are grabbed; input sent earlier would go to ordinary windows.
    const auto select = [&](const std::function<void()>& gesture) {
      ASSERT_TRUE(waitForControl(pid, QStringLiteral("📸 Select Area")));
      ASSERT_TRUE(press(pid, QStringLiteral("📸 Select Area")));
      ASSERT_TRUE(waitForControl(pid, QStringLiteral("👻 Start Invisible Selection")));
      ASSERT_TRUE(press(pid, QStringLiteral("👻 Start Invisible Selection")));
      // The selecting process is started by the program, not by this test, so there is no process
      // object to ask whether it has ended and the check just answers false.
      ASSERT_TRUE(area_test::WaitForSelectionGrabs(screen.connection(), screen.root(),
                                                   [] { return false; }));
      // Brings the picture back on top, since the program's own windows may cover the area about
      // to be dragged.
      screen.raise();
      gesture();
    };

    // Drags over the whole picture: for the 400x300 pattern, from 1300,650 to 1700,950.
    select([&] {
      ASSERT_TRUE(area_test::Drag(1300, 650, 1300 + c.picture.width(), 650 + c.picture.height()));
    });
    EXPECT_TRUE(waitForControl(pid, QString::fromUtf8(c.expectedHeading)));
    {
      // The heading has appeared by now, so the request behind it has already been recorded.
      std::lock_guard lock(callsMutex);
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].model, c.model);
      if (c.expectedInPrompt == nullptr) {
        ASSERT_EQ(calls[0].images.size(), 1u);
        EXPECT_TRUE(area_test::HoldsRegion(QByteArray::fromStdString(calls[0].images[0]), screen,
                                           {1300, 650, c.picture.width(), c.picture.height()}));
      } else {
        EXPECT_TRUE(calls[0].images.empty());
        EXPECT_NE(calls[0].prompt.find(c.expectedInPrompt), std::string::npos) << calls[0].prompt;
      }
      // Without this the next case would count two calls instead of one.
      calls.clear();
    }
    EXPECT_TRUE(QFile::exists(capture));

    select([] { ASSERT_TRUE(area_test::Xdotool({"key", "Escape"})); });
    EXPECT_TRUE(waitForControl(pid, QStringLiteral("Selection Cancelled")));
    // The first selection left a file under this very name, so its absence shows that a cancelled
    // selection also does away with the earlier picture.
    EXPECT_FALSE(QFile::exists(capture));
    EXPECT_FALSE(area_test::PointerGrabbedElsewhere(screen.connection(), screen.root()));
    EXPECT_FALSE(area_test::KeyboardGrabbedElsewhere(screen.connection(), screen.root()));

    program.terminate();
    program.waitForFinished(20000);
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    // The first line comes from the drag and the second from Escape, where 1 is the exit status of
    // the cancelled command.
    EXPECT_TRUE(output.contains("Invisible screenshot captured: latest_screenshot.bmp\n"));
    EXPECT_TRUE(output.contains("Invisible screenshot cancelled or failed: exit status 1\n"));
  }
}

} // namespace
