#pragma once

// The program's command line, read before any window or display connection exists, so that
// `--help` and `--version` work without an X server and a hotkey can hand an action to the copy
// that is already running.

#include <QStringList>

#include <string>
#include <variant>

namespace cli {

// The version `--version` prints after the program's name, and the About dialog shows.
inline constexpr const char* kVersion = "1.0.0";

// What the user asked a start of the program to do, once its window is up.
struct Request {
  enum class Action { None, FullScreen, SelectArea, AnalyzeLast, Ask, Open };
  Action action = Action::None;
  // The question for Ask; for Open an absolute path, resolved against the directory the command
  // was started in, since the running copy that performs it may live elsewhere ("." and ".."
  // left for the system to resolve).
  std::string argument;

  friend bool operator==(const Request&, const Request&) = default;
};

// The program should print `output` (to standard output when `exitCode` is 0, standard error
// otherwise) and exit with `exitCode` without starting.
struct ImmediateExit {
  int exitCode = 0;
  std::string output;
};

using ParsedCommandLine = std::variant<Request, ImmediateExit>;

// `arguments` as in QCoreApplication::arguments(), the program name first. Only one action may be
// given. `--ask ""` asks nothing and so is a plain start.
ParsedCommandLine ParseCommandLine(const QStringList& arguments);

// The same from main()'s argv; needs no QCoreApplication.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// Prints an ImmediateExit's output to the right stream and returns its exit code.
int Finish(const ImmediateExit& exit);

} // namespace cli
