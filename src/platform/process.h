#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;      // false: the program could not be run at all (see startError)
  bool timedOut = false;     // killed after the time limit
  bool crashed = false;      // ended by a signal
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
  std::string startError;    // why it could not be started
};

// Runs `program` with `arguments` (no shell), waits for it and collects both output streams.
// Safe to call from any thread; the child never outlives the call.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<int> timeoutMs = std::nullopt,
                         const std::string& standardInput = {});

// Starts `program` without waiting; the child is re-parented, so no zombie is left behind.
bool StartDetachedProcess(const std::string& program, const std::vector<std::string>& arguments);

// StartDetachedProcess with the reason when the program could not be started.
std::expected<void, std::string> LaunchDetachedProcess(const std::string& program,
                                                       const std::vector<std::string>& arguments);

// The error text of a finished process in the wording users of Go tools know:
// "exit status N", "signal: killed", or the start error. Empty when it exited with status 0.
std::string DescribeFailure(const ProcessResult& result);

}  // namespace platform
