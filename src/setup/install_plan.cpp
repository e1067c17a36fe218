/*
 * Works out from os-release text and a search path whether the system belongs to the Debian family
 * and has an executable pkexec, and joins argument lists into a line for display. The
 * DetectInstallPlatform without parameters gathers the real file and PATH and hands them to the
 * one with parameters, which makes the decision.
 */
#include "setup/install_plan.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace setup {
namespace {

// The value of KEY= in os-release, quotes removed.
std::string osReleaseValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The "=" is part of the match, so asking for ID does not stop at an ID_LIKE line.
    if (line.starts_with(key + "=")) {
      std::string value = line.substr(key.size() + 1);
      // A lone quote is both front and back; the length test leaves it as it is.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

// Compares whole words, since ID_LIKE may list several: "ubuntu debian" matches at its first word.
bool namesDebianFamily(const std::string& words) {
  std::istringstream list(words);
  for (std::string word; list >> word;) {
    if (word == "debian" || word == "ubuntu") {
      return true;
    }
  }
  return false;
}

bool executableFileIn(const std::string& searchPath, const std::string& name) {
  std::istringstream directories(searchPath);
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (!directory.starts_with('/')) {
      continue;
    }
    struct stat info {};
    const std::string path = directory + "/" + name;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111)) {
      return true;
    }
  }
  return false;
}

} // namespace

InstallPlatform DetectInstallPlatform(const std::string& osRelease, const std::string& searchPath) {
  InstallPlatform platform;
  platform.debianLike = namesDebianFamily(osReleaseValue(osRelease, "ID")) ||
                        namesDebianFamily(osReleaseValue(osRelease, "ID_LIKE"));
  platform.hasPkexec = executableFileIn(searchPath, "pkexec");
  return platform;
}

InstallPlatform DetectInstallPlatform() {
  std::ifstream file("/etc/os-release");
  std::stringstream text;
  // If the file cannot be opened, the text stays empty and debianLike ends up false.
  text << file.rdbuf();
  const char* path = std::getenv("PATH");
  return DetectInstallPlatform(text.str(), path ? path : "");
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    line += (line.empty() ? "" : " ") + argument;
  }
  return line;
}

} // namespace setup
