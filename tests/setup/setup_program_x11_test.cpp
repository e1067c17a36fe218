// The shipped executable on a private X server with an empty HOME, driven through AT-SPI by the
// texts a user sees, the way a screen reader would press its buttons.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>

#include "setup/installer.h"
#include "support/atspi_driver.h"
#include "support/closed_port.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Control {
  QString role;
  QString name;
  QString text;
  bool showing = false;
  bool enabled = false;
};

std::vector<Control> dump(qint64 pid) {
  std::vector<Control> controls;
  for (const QString& line :
       testing_support::RunAtspiDriver({QStringLiteral("dump"), QString::number(pid)})
           .split(u'\n', Qt::SkipEmptyParts)) {
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    controls.push_back(
        {object[QStringLiteral("role")].toString(), object[QStringLiteral("name")].toString(),
         object[QStringLiteral("text")].toString(), object[QStringLiteral("showing")].toBool(),
         object[QStringLiteral("enabled")].toBool()});
  }
  return controls;
}

bool press(qint64 pid, const QString& name) {
  int status = -1;
  testing_support::RunAtspiDriver({QStringLiteral("press"), QString::number(pid), name}, &status);
  return status == 0;
}

std::optional<Control> findShowing(const std::vector<Control>& controls, const QString& role,
                                   const QString& name) {
  for (const auto& control : controls) {
    if (control.showing && control.role == role && control.name == name) {
      return control;
    }
  }
  return std::nullopt;
}

// Polls the program's controls until `ready` holds; the last look is returned either way.
std::vector<Control> waitFor(qint64 pid,
                             const std::function<bool(const std::vector<Control>&)>& ready,
                             std::chrono::seconds timeout = 60s) {
  const auto deadline = Clock::now() + timeout;
  std::vector<Control> controls;
  do {
    controls = dump(pid);
    if (ready(controls)) {
      break;
    }
    QThread::msleep(250);
  } while (Clock::now() < deadline);
  return controls;
}

auto hasShowing(const QString& role, const QString& name) {
  return [role, name](const std::vector<Control>& controls) {
    return findShowing(controls, role, name).has_value();
  };
}

class SetupProgramTest : public testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    testing_support::RunAtspiDriver({QStringLiteral("pids"), QStringLiteral("warm-up")});
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(10000);
    }
  }

  std::string toolPath() const { return tools_.path().toStdString() + ":/usr/bin:/bin"; }
  // The product's own places, with this test's PATH.
  setup::PresenceLookup lookup() const {
    auto lookup = setup::CurrentLookup();
    lookup.searchPath = toolPath();
    return lookup;
  }

  void start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home_.path());
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(toolPath()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // A server that answers counts as Ollama: the program's one answers nowhere, whatever other
    // tests run on the default port meanwhile.
    environment.insert(QStringLiteral("OLLAMA_HOST"),
                       QStringLiteral("127.0.0.1:%1").arg(noServer_.port()));
    program_.setProcessEnvironment(environment);
    program_.setWorkingDirectory(home_.path());
    program_.setStandardOutputFile(QProcess::nullDevice());
    program_.setStandardErrorFile(QProcess::nullDevice());
    program_.start(QStringLiteral(TARNWHISTLE_EXECUTABLE), {});
    ASSERT_TRUE(program_.waitForStarted(30000));
  }

  std::string settingsFile() const {
    return testing_support::ReadFileOrEmpty(home_.path().toStdString() +
                                            "/.tarnwhistle/config.json");
  }

  QTemporaryDir home_;
  QTemporaryDir tools_;
  testing_support::ClosedPort noServer_;
  QProcess program_;
};

TEST_F(SetupProgramTest, MissingToolShowsTheSetupScreenAndSkipOpensTheMainWindow) {
  if (setup::locateExecutable("ollama", lookup())) {
    GTEST_SKIP() << "ollama is installed on this machine";
  }
  start();
  const qint64 pid = program_.processId();

  auto controls = waitFor(pid, hasShowing("label", "Missing: Ollama"));
  ASSERT_TRUE(findShowing(controls, "frame", "Tarnwhistle - Setup"));
  ASSERT_TRUE(findShowing(controls, "label", "Missing: Ollama"));

  ASSERT_TRUE(press(pid, "▼ Details"));
  controls = waitFor(pid, hasShowing("push button", "▲ Hide"));
  ASSERT_TRUE(findShowing(controls, "push button", "▲ Hide"));

  ASSERT_TRUE(press(pid, "Install"));
  // The status line and the button change in separate steps, and reach the accessibility tree
  // separately: wait for both.
  controls = waitFor(pid, [](const auto& c) {
    const auto retry = findShowing(c, "push button", "Retry Installation");
    return retry && retry->enabled && findShowing(c, "label", "Still missing: Ollama");
  });
  ASSERT_TRUE(findShowing(controls, "push button", "Retry Installation"));
  ASSERT_TRUE(findShowing(controls, "label", "Still missing: Ollama"));
  bool commandsShown = false;
  for (const auto& control : controls) {
    commandsShown |=
        control.showing && control.text.contains("curl -fsSL https://ollama.com/install.sh | sh");
  }
  EXPECT_TRUE(commandsShown);

  ASSERT_TRUE(press(pid, "Skip & Start"));
  controls = waitFor(pid, hasShowing("push button", "Send"));
  EXPECT_TRUE(findShowing(controls, "frame", "Tarnwhistle"));
  EXPECT_TRUE(findShowing(controls, "push button", "Send"));
  EXPECT_NE(settingsFile().find("\"setup_completed\": true"), std::string::npos) << settingsFile();
  EXPECT_EQ(program_.state(), QProcess::Running);
}

TEST_F(SetupProgramTest, CheckWithBothToolsRestartsIntoTheMainWindow) {
  testing_support::WriteFile(tools_.path().toStdString() + "/ollama",
                             "#!/bin/sh\necho 'ollama version is 0.0.0'\n");
  fs::permissions(tools_.path().toStdString() + "/ollama", fs::perms::owner_all);
  ASSERT_TRUE(setup::locateExecutable("tesseract", lookup()));
  start();
  const qint64 oldPid = program_.processId();

  auto controls = waitFor(oldPid, hasShowing("label", "All dependencies are installed"));
  ASSERT_TRUE(findShowing(controls, "frame", "Tarnwhistle - Setup"));
  ASSERT_TRUE(findShowing(controls, "label", "All dependencies are installed"));

  ASSERT_TRUE(press(oldPid, "Check"));
  ASSERT_TRUE(program_.waitForFinished(60000));
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 0);
  EXPECT_NE(settingsFile().find("\"setup_completed\": true"), std::string::npos) << settingsFile();

  // The new copy is not our child; find it by its main window, then make sure it is the program
  // this test started in the first place before ending it.
  qint64 newPid = 0;
  const auto deadline = Clock::now() + 60s;
  while (newPid == 0 && Clock::now() < deadline) {
    for (const QString& line :
         testing_support::RunAtspiDriver({QStringLiteral("pids"), QStringLiteral("Tarnwhistle")})
             .split(u'\n', Qt::SkipEmptyParts)) {
      const qint64 pid = line.toLongLong();
      std::error_code error;
      if (pid != oldPid &&
          fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
              fs::path(TARNWHISTLE_EXECUTABLE) &&
          testing_support::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/environ")
                  .find("HOME=" + home_.path().toStdString() + '\0') != std::string::npos) {
        newPid = pid;
      }
    }
    QThread::msleep(250);
  }
  ASSERT_NE(newPid, 0) << "no restarted program showed its main window";
  controls = waitFor(newPid, hasShowing("push button", "Send"));
  EXPECT_TRUE(findShowing(controls, "push button", "Send"));
  ::kill(static_cast<pid_t>(newPid), SIGTERM);
}

} // namespace
