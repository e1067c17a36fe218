/*
 * Runs other programs through QProcess, either waiting for the result or leaving them detached,
 * and finds this process's own executable. RunProcess goes through start, input, wait, a kill if
 * needed and collection, and records the outcome in a ProcessResult that DescribeFailure can turn
 * into text. A failed start returns early with only startError filled in, so `started` has to be
 * looked at before the other fields.
 */
#include "platform/process.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

QStringList toQStringList(const std::vector<std::string>& arguments) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(arguments.size()));
  for (const auto& argument : arguments) {
    list << QString::fromStdString(argument);
  }
  return list;
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<int> timeoutMs, const std::string& standardInput,
                         const EnvironmentOverrides& environment,
                         const std::function<bool()>& keepGoing) {
  ProcessResult result;
  QProcess process;
  if (!environment.empty()) {
    // setProcessEnvironment replaces the whole environment, so the inherited variables are copied
    // first. A name given twice keeps its last value.
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) {
      childEnvironment.insert(QString::fromStdString(name), QString::fromStdString(value));
    }
    process.setProcessEnvironment(childEnvironment);
  }
  process.start(QString::fromStdString(program), toQStringList(arguments));
  if (!process.waitForStarted(-1)) {
    result.startError = process.errorString().toStdString();
    return result;
  }
  result.started = true;
  if (!standardInput.empty()) {
    process.write(standardInput.data(), static_cast<qint64>(standardInput.size()));
  }
  // Done even without input, so that a child reading its standard input sees the end instead of
  // waiting for more. Bytes still buffered are written first.
  process.closeWriteChannel();
  if (!keepGoing) {
    if (!process.waitForFinished(timeoutMs.value_or(-1))) {
      result.timedOut = true;
    }
  } else {
    constexpr int kSliceMs = 20;
    QElapsedTimer waited;
    waited.start();
    // waitForFinished also returns false for a process that has already ended; the state tells
    // that apart from a slice running out. A 50 ms limit is noticed at about 60 ms, after the
    // third slice.
    while (!process.waitForFinished(kSliceMs) && process.state() != QProcess::NotRunning) {
      if (!keepGoing()) {
        result.stopped = true;
        break;
      }
      if (timeoutMs && waited.elapsed() >= *timeoutMs) {
        result.timedOut = true;
        break;
      }
    }
  }
  if (result.timedOut || result.stopped) {
    process.kill();
    // kill only sends the signal; this wait reaps the child and gathers its last output before the
    // results are read.
    process.waitForFinished(-1);
  }
  // A child that exits by itself just before the kill still counts as crashed, with exit code -1.
  result.crashed = result.timedOut || result.stopped || process.exitStatus() == QProcess::CrashExit;
  result.exitCode = result.crashed ? -1 : process.exitCode();
  result.standardOutput = process.readAllStandardOutput().toStdString();
  result.standardError = process.readAllStandardError().toStdString();
  return result;
}

bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          bool nullStandardStreams) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(toQStringList(arguments));
  if (nullStandardStreams) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  return process.startDetached();
}

std::expected<std::string, std::string> RunningExecutablePath() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) {
    return std::unexpected("readlink /proc/self/exe: " + error.message());
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    path.erase(path.size() - kDeleted.size());
  }
  return path;
}

std::expected<void, std::string> LaunchDetachedProcess(const std::string& program,
                                                       const std::vector<std::string>& arguments) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(toQStringList(arguments));
  if (!process.startDetached()) {
    return std::unexpected(process.errorString().toStdString());
  }
  return {};
}

std::string DescribeFailure(const ProcessResult& result) {
  if (!result.started) {
    return result.startError;
  }
  // Has to come before the crashed test, because RunProcess sets crashed for a timeout as well. A
  // stopped run has no branch of its own and ends up in the crashed one.
  if (result.timedOut) {
    return "signal: killed";
  }
  if (result.crashed) {
    return "signal: terminated";
  }
  if (result.exitCode != 0) {
    return "exit status " + std::to_string(result.exitCode);
  }
  return {};
}

} // namespace platform
