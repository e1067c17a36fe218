#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

#include "platform/process.h"
#include "setup/installer.h"

namespace setup {
namespace {

// A step that hangs (a candidate that never answers "--version", say) must not hold the check
// forever; fifteen seconds is far beyond any honest answer.
constexpr int kStepTimeoutMs = 15000;

// What execvp falls back to when PATH is unset; only used to find which, whereis and bash.
constexpr std::string_view kDefaultToolPath = "/bin:/usr/bin";

// Names reach `which`, `whereis` and a `bash -c` line as one word, and become the last component of
// candidate paths, so anything beyond a plain program name is refused up front.
bool isPlainProgramName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '-') {
    return false;
  }
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == '+';
    if (!plain) {
      return false;
    }
  }
  return true;
}

// A directory of the program's name (an installer's /usr/share/ollama, a -dev package's
// /usr/include/tesseract) or a plain file is no program; only an executable regular file is.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// Whether any of the white-space separated paths in `text` is an executable regular file.
bool namesAnExecutable(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) {
      break;
    }
    std::size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (isExecutableFile(std::string(text.substr(start, end - start)))) {
      return true;
    }
    at = end;
  }
  return false;
}

// A relative entry ("", ".", "bin") would make the answer depend on the working directory, and
// could let a file planted there pass for the program; only absolute entries count.
std::optional<std::string> searchDirectories(std::string_view searchPath, const std::string& name) {
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) {
      end = searchPath.size();
    }
    const std::string_view directory = searchPath.substr(start, end - start);
    if (directory.starts_with('/')) {
      std::string candidate(directory);
      if (!candidate.ends_with('/')) {
        candidate += '/';
      }
      candidate += name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

struct StepRun {
  bool succeeded = false;
  std::string output;
};

StepRun runStep(const std::string& program, const std::vector<std::string>& arguments,
                const PresenceLookup& lookup) {
  platform::EnvironmentOverrides environment;
  if (lookup.searchPath) {
    environment.emplace_back("PATH", *lookup.searchPath);
  }
  const auto result = platform::RunProcess(program, arguments, kStepTimeoutMs, {}, environment);
  return {result.started && !result.crashed && result.exitCode == 0, result.standardOutput};
}

StepRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
                const PresenceLookup& lookup) {
  const auto program =
      searchDirectories(lookup.searchPath.value_or(std::string(kDefaultToolPath)), tool);
  if (!program) {
    return {};
  }
  return runStep(*program, arguments, lookup);
}

// util-linux `whereis` ends with status 0 whether or not it found anything, and lists
// directories and plain files of the name too; only an executable file after "NAME:" counts.
bool whereisNamesAProgram(const std::string& output, const std::string& name) {
  const std::string prefix = name + ":";
  std::size_t lineStart = 0;
  while (lineStart < output.size()) {
    std::size_t lineEnd = output.find('\n', lineStart);
    if (lineEnd == std::string::npos) {
      lineEnd = output.size();
    }
    const std::string_view line(output.data() + lineStart, lineEnd - lineStart);
    if (line.starts_with(prefix)) {
      return namesAnExecutable(line.substr(prefix.size()));
    }
    lineStart = lineEnd + 1;
  }
  return false;
}

} // namespace

PresenceLookup CurrentLookup() {
  PresenceLookup lookup;
  if (const char* path = std::getenv("PATH")) {
    lookup.searchPath = path;
  }
  if (const char* user = std::getenv("USER")) {
    lookup.user = user;
  }
  return lookup;
}

std::vector<std::string> candidatePaths(const std::string& name, const std::string& user) {
  return {
      "/usr/local/bin/" + name,
      "/opt/homebrew/bin/" + name,
      "/usr/bin/" + name,
      "/bin/" + name,
      "/usr/local/sbin/" + name,
      "/opt/homebrew/sbin/" + name,
      "/Applications/" + name + ".app/Contents/MacOS/" + name,
      "/Users/" + user + "/.local/bin/" + name,
      "/Users/" + user + "/bin/" + name,
      "/snap/bin/" + name,
      "/home/" + user + "/.local/bin/" + name,
      "/home/" + user + "/bin/" + name,
  };
}

bool fileExists(const std::string& path) {
  return isExecutableFile(path);
}

std::optional<FoundBy> locateExecutable(const std::string& name, const PresenceLookup& lookup) {
  if (!isPlainProgramName(name)) {
    return std::nullopt;
  }
  if (searchDirectories(lookup.searchPath.value_or(""), name)) {
    return FoundBy::SearchPath;
  }
  for (const auto& path : candidatePaths(name, lookup.user.value_or(""))) {
    const std::string candidate = lookup.candidateRoot + path;
    if (fileExists(candidate) && runStep(candidate, {"--version"}, lookup).succeeded) {
      return FoundBy::CandidatePath;
    }
  }
  // Each tool's answer is a path that is checked here too: what they list is not always a
  // program.
  if (const auto which = runTool("which", {name}, lookup);
      which.succeeded && namesAnExecutable(which.output)) {
    return FoundBy::Which;
  }
  if (const auto whereis = runTool("whereis", {"-b", name}, lookup);
      whereis.succeeded && whereisNamesAProgram(whereis.output, name)) {
    return FoundBy::Whereis;
  }
  // The name is a checked plain word, so the shell sees exactly one argument to `type`. -P asks
  // for the file: a builtin, alias or function of that name is no installed program.
  if (const auto type = runTool("bash", {"-c", "type -P " + name}, lookup);
      type.succeeded && namesAnExecutable(type.output)) {
    return FoundBy::ShellType;
  }
  return std::nullopt;
}

bool findExecutable(const std::string& name) {
  return locateExecutable(name, CurrentLookup()).has_value();
}

} // namespace setup
