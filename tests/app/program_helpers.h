#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace testing_support {

// The real tarnwhistle executable run as a separate process on the test's X server, with its own
// temporary HOME and working directory, and a PATH whose first entry the test controls.
class RealProgram {
public:
  RealProgram();
  ~RealProgram(); // kills the program if it still runs
  RealProgram(const RealProgram&) = delete;
  RealProgram& operator=(const RealProgram&) = delete;

  QString home() const { return home_.path(); }
  QString workingDirectory() const { return work_.path(); }
  QString toolDirectory() const { return tools_.path(); } // first on PATH
  void writeSettings(const std::string& json) const;
  // PATH after the tool directory; by default the test's own PATH.
  void setPathTail(const QString& tail) { pathTail_ = tail; }
  // The Qt platform it runs on: X11 unless told; empty: the program's own choice.
  void setPlatform(const QString& platform) { platform_ = platform; }

  // XDG_RUNTIME_DIR, its own by default, so that programs of different tests never meet; two
  // programs that share one find each other as a running copy and a later start.
  QString runtimeDirectory() const { return runtimeDirectory_; }
  void shareRuntimeDirectoryWith(const RealProgram& other) {
    runtimeDirectory_ = other.runtimeDirectory();
  }

  void start(const QStringList& arguments = {});
  qint64 processId() const { return process_.processId(); }
  // The X window id of the visible top-level window titled exactly `title`, waiting up to
  // `timeoutMs` for it to be mapped.
  std::optional<QString> waitForWindow(const QString& title, int timeoutMs = 20000) const;
  // Width and height of the window as the X server reports them.
  std::optional<std::pair<int, int>> windowSize(const QString& windowId) const;
  // Exit code once it has ended, or nothing when it is still running after `timeoutMs`.
  std::optional<int> waitForExit(int timeoutMs = 10000);
  QString standardOutput();
  QString standardError();
  // True once the program has written `text` to standard output, waiting up to `timeoutMs`.
  bool waitForOutput(const QString& text, int timeoutMs = 10000);
  bool running() const { return process_.state() != QProcess::NotRunning; }

private:
  QTemporaryDir home_;
  QTemporaryDir work_;
  QTemporaryDir tools_;
  QTemporaryDir runtime_;
  QString platform_ = QStringLiteral("xcb");
  QString runtimeDirectory_ = runtime_.path();
  QString pathTail_;
  QProcess process_;
  QByteArray output_;
};

// Runs a command and returns its standard output (trimmed), or nothing when it fails.
std::optional<QString> RunTool(const QString& program, const QStringList& arguments,
                               int timeoutMs = 10000);

} // namespace testing_support
