/*
 * Changes environment variables for the length of a scope and puts them back on destruction. The
 * old value is read in the initialiser list, before the constructor body overwrites it, and an
 * unset variable is kept apart from an empty one. ToolDirectory uses such a guard to put a
 * temporary directory of scripts on PATH.
 */
#include "support/scoped_env.h"

#include <QFile>
#include <cstdlib>

namespace testing_support {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : name_(name), previous_(EnvironmentValue(name)) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {

std::string pathWith(const QTemporaryDir& dir, ToolDirectory::Path where) {
  if (where == ToolDirectory::Path::Only) {
    return dir.path().toStdString();
  }
  if (where == ToolDirectory::Path::BeforeSystem) {
    return dir.path().toStdString() + ":/usr/bin:/bin";
  }
  return dir.path().toStdString() + ":" + EnvironmentValue("PATH").value_or("");
}

} // namespace

// dir_ is declared before pathGuard_, so the directory exists when its path is read here, and PATH
// is restored before the directory is removed.
ToolDirectory::ToolDirectory(Path where) : pathGuard_("PATH", pathWith(dir_, where)) {}

void ToolDirectory::addScript(const QString& name, const QByteArray& content) const {
  QFile script(dir_.filePath(name));
  script.open(QIODevice::WriteOnly | QIODevice::Truncate);
  script.write(content);
  script.close();
  // A newly created file has no execute permission, and without it the script could not be run as
  // a command.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace testing_support
