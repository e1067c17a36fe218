#pragma once

// Starting the programs the benchmarks measure: their output discarded, so that a full pipe never
// holds them up and nothing they print lands in a benchmark's report.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench_spawn {

// This process's environment, with `own` variables in place of inherited ones of the same name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& own) {
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const auto& each : own) {
      replaced = replaced || name(*entry) == name(each);
    }
    if (!replaced) {
      environment.emplace_back(*entry);
    }
  }
  environment.insert(environment.end(), own.begin(), own.end());
  return environment;
}

// Starts `arguments` (the program by path, or by name on PATH) with `environment`, in `directory`
// when one is given; its process id, or -1.
inline pid_t startQuietly(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment,
                          const std::string& directory = {}) {
  const auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const auto& each : strings) {
      result.push_back(const_cast<char*>(each.c_str()));
    }
    result.push_back(nullptr);
    return result;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Runs `arguments` in this process's environment and waits for it; its exit status, or -1.
inline int runQuietly(const std::vector<std::string>& arguments) {
  const pid_t pid = startQuietly(arguments, environmentWith({}));
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace bench_spawn
