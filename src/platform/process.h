#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;  // false: the program could not be run at all (see startError)
  bool timedOut = false; // killed after the time limit
  bool stopped = false;  // killed because keepGoing said so
  bool crashed = false;  // ended by a signal
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
  std::string startError; // why it could not be started
};

// Variables set for a child on top of the environment it inherits, e.g. {{"PATH", "/usr/bin"}}.
using EnvironmentOverrides = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `arguments` (no shell), waits for it and collects both output streams.
// Safe to call from any thread; the child never outlives the call. `keepGoing`, when given, is
// asked every few milliseconds; returning false kills the child at once (a request the user
// stopped).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<int> timeoutMs = std::nullopt,
                         const std::string& standardInput = {},
                         const EnvironmentOverrides& environment = {},
                         const std::function<bool()>& keepGoing = {});

// Starts `program` without waiting; the child is re-parented, so no zombie is left behind.
// With `nullStandardStreams` its standard input, output and error are the null device instead of
// this process's own streams.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments,
                          bool nullStandardStreams = false);

// The absolute path of the executable this process runs, as the kernel knows it. A file that was
// replaced since start (a self-update) answers with its path, not the stale " (deleted)" name.
std::expected<std::string, std::string> RunningExecutablePath();

// StartDetachedProcess with the reason when the program could not be started.
std::expected<void, std::string> LaunchDetachedProcess(const std::string& program,
                                                       const std::vector<std::string>& arguments);

// The error text of a finished process in the wording users of Go tools know:
// "exit status N", "signal: killed", or the start error. Empty when it exited with status 0.
std::string DescribeFailure(const ProcessResult& result);

} // namespace platform
