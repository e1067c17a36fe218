/*
 * Runs the built program as a child process with its own home, tools and runtime directory, and
 * observes it from outside through X tools, its output pipes and its exit code. Settings and fake
 * tools belong in place before start(). The id from waitForWindow() is what windowSize() and
 * direct RunTool() calls work on.
 */
#include "program_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include "app_test_helpers.h"
#include "support/temp_home.h"

namespace testing_support {

RealProgram::RealProgram() : pathTail_(qEnvironmentVariable("PATH")) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

RealProgram::~RealProgram() {
  if (running()) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

// Takes a complete JSON object, braces included.
void RealProgram::writeSettings(const std::string& json) const {
  QDir(home()).mkpath(QStringLiteral(".tarnwhistle"));
  WriteFile((home() + QStringLiteral("/.tarnwhistle/config.json")).toStdString(), json);
}

void RealProgram::start(const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home());
  // The tool directory comes first, so a fake there wins over an installed program of the same
  // name.
  environment.insert(QStringLiteral("PATH"), toolDirectory() + QLatin1Char(':') + pathTail_);
  if (platform_.isEmpty()) {
    // Drops a platform inherited from the test process, leaving the choice to Qt.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  } else {
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform_);
  }
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory_);
  process_.setProcessEnvironment(environment);
  process_.setWorkingDirectory(workingDirectory());
  process_.start(qEnvironmentVariable("TARNWHISTLE_BINARY_DIR") +
                     QStringLiteral("/src/app/tarnwhistle"),
                 arguments);
  process_.waitForStarted();
}

std::optional<QString> RealProgram::waitForWindow(const QString& title, int timeoutMs) const {
  QElapsedTimer timer;
  timer.start();
  // Escaped and anchored: "Terminal" becomes `^Terminal$` and does not match "Terminal 2".
  const QString pattern = QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$');
  while (timer.elapsed() < timeoutMs) {
    const auto ids = RunTool(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), pattern});
    if (ids && !ids->isEmpty()) {
      return ids->split(QLatin1Char('\n')).first();
    }
    QThread::msleep(100);
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> RealProgram::windowSize(const QString& windowId) const {
  const auto info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId});
  if (!info) {
    return std::nullopt;
  }
  const auto width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(*info);
  const auto height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(*info);
  if (!width.hasMatch() || !height.hasMatch()) {
    return std::nullopt;
  }
  return std::pair{width.captured(1).toInt(), height.captured(1).toInt()};
}

std::optional<int> RealProgram::waitForExit(int timeoutMs) {
  // waitForFinished() also returns false for a process that has already ended, hence the second
  // check.
  if (!process_.waitForFinished(timeoutMs) && running()) {
    return std::nullopt;
  }
  return process_.exitCode();
}

QString RealProgram::standardOutput() {
  process_.waitForReadyRead(0);
  // Reading drains the pipe, so the bytes are gathered to let callers count over the whole run.
  // Decoding the whole buffer each time keeps a character split between two reads intact.
  output_ += process_.readAllStandardOutput();
  return QString::fromUtf8(output_);
}

// Unlike standardOutput(), returns only what arrived since the last call.
QString RealProgram::standardError() {
  process_.waitForReadyRead(0);
  return QString::fromUtf8(process_.readAllStandardError());
}

bool RealProgram::waitForOutput(const QString& text, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!standardOutput().contains(text)) {
    if (timer.elapsed() > timeoutMs || !running()) {
      // One last read, for text that came in just before the exit or the timeout.
      return standardOutput().contains(text);
    }
    process_.waitForReadyRead(100);
  }
  return true;
}

// An empty string means success without output; nullopt covers a failed start, a timeout, a crash
// and a non-zero exit code.
std::optional<QString> RunTool(const QString& program, const QStringList& arguments,
                               int timeoutMs) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace testing_support
