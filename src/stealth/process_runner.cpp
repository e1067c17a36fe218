/*
 * Builds a runner that puts one fixed time limit on each child process, and judges the result that
 * a run hands back.
 */
#include "stealth/process_runner.h"

namespace stealth {

ProcessRunner TimedProcessRunner(std::chrono::milliseconds limit) {
  return [limit](const std::string& program, const std::vector<std::string>& arguments) {
    return platform::RunProcess(program, arguments, static_cast<int>(limit.count()));
  };
}

bool Succeeded(const platform::ProcessResult& result) {
  return result.started && !result.crashed && result.exitCode == 0;
}

} // namespace stealth
