/*
 * Gives a test its own HOME through a ScopedEnv, with a config file below it, and adds two
 * whole-file helpers that report no errors.
 */
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

// dir_ is declared first, so its path is ready for the guard and HOME is restored before the
// directory goes.
TempHome::TempHome() : homeGuard_("HOME", dir_.path().toStdString()) {}

TempHome::~TempHome() = default;

std::string TempHome::path() const {
  return dir_.path().toStdString();
}

std::string TempHome::configPath() const {
  return path() + "/.tarnwhistle/config.json";
}

void TempHome::writeConfig(const std::string& content) const {
  std::filesystem::create_directories(path() + "/.tarnwhistle");
  WriteFile(configPath(), content);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that did not open yields no characters, which leaves the result empty.
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

} // namespace testing_support
