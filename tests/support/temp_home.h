#pragma once

#include <QTemporaryDir>
#include <string>

#include "support/scoped_env.h"

namespace testing_support {

// Points HOME at a fresh private directory for the fixture's lifetime and restores the old value
// afterwards, so tests never read or write the developer's real settings.
class TempHome {
public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  std::string path() const;
  std::string configPath() const; // HOME/.tarnwhistle/config.json
  void writeConfig(const std::string& content) const;

private:
  QTemporaryDir dir_;
  ScopedEnv homeGuard_;
};

// Reads a whole file; empty when it does not exist.
std::string ReadFileOrEmpty(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

} // namespace testing_support
