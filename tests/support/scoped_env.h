#pragma once

// Environment changes that undo themselves, so a failed assertion never leaves PATH, HOME or
// TMPDIR changed for the tests that run after it.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <string>

namespace testing_support {

// Sets `name` to `value` (or unsets it, for nullopt) until the guard goes out of scope, then
// restores the previous value or absence.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The variable's present value; nullopt when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

// A private directory of stand-in commands, put on PATH for the guard's lifetime.
class ToolDirectory {
public:
  enum class Path {
    First,        // before the existing PATH
    Only,         // the only PATH entry: no system command is found
    BeforeSystem, // before /usr/bin and /bin alone, so no locally installed tool is found
  };
  explicit ToolDirectory(Path where = Path::First);

  // Writes an executable script `name` with `content` (a "#!" line included).
  void addScript(const QString& name, const QByteArray& content) const;
  QString path() const { return dir_.path(); }
  QString filePath(const QString& name) const { return dir_.filePath(name); }
  std::string pathString() const { return dir_.path().toStdString(); }
  bool isValid() const { return dir_.isValid(); }

private:
  QTemporaryDir dir_;
  ScopedEnv pathGuard_;
};

} // namespace testing_support
