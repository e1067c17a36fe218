/*
 * Sets up a complete update scenario on disk for the installation tests: an old program, an empty
 * temporary directory and a server that offers a newer release. Tests adjust the server or the
 * options, call install(), and then run the program or list the directories to see what is left.
 * The constructor points the process-wide TMPDIR into the fixture's own directory and the
 * destructor restores it.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/process.h"
#include "support/temp_home.h"
#include "update/support/fake_release.h"
#include "update/updater.h"

namespace update_testing {

inline constexpr const char* kAssetName = "tarnwhistle-linux-amd64";

// "The executable", a 1.0.0 program in a directory of its own, a private TMPDIR for the
// installation, and a release server offering 2.0.0.
class InstallFixture : public ::testing::Test {
public:
  InstallFixture() {
    // Unset and empty are different states, so the optional records whether the variable existed
    // at all.
    previousTmpdir_ =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    QDir(root.path()).mkpath("bin");
    QDir(root.path()).mkpath("tmp");
    ::setenv("TMPDIR", tmpDir.c_str(), 1);
    testing_support::WriteFile(executable, oldProgram);
    ::chmod(executable.c_str(), 0755);
    server.publish("2.0.0", kAssetName, newProgram);
    options.executablePath = executable;
  }
  ~InstallFixture() override {
    if (previousTmpdir_) {
      ::setenv("TMPDIR", previousTmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  update::UpdateInfo offered() {
    const auto result = update::CheckForUpdates(options);
    EXPECT_FALSE(result.error.has_value()) << *result.error;
    EXPECT_TRUE(result.info.Available);
    return result.info;
  }

  // Asks the server for the offer again on each call, so whatever a test changed beforehand also
  // affects the check, not just the download.
  std::optional<std::string> install() {
    return update::DownloadAndInstall(
        offered(), [this](std::int64_t p) { progress.push_back(p); }, options);
  }

  // What the executable says when run: its version.
  std::string runExecutable() const {
    const auto result = platform::RunProcess(executable, {}, 30000);
    std::string out = result.standardOutput;
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    // A failed run yields text such as "exit 1", which cannot be mistaken for a version line.
    return result.exitCode == 0 ? out : "exit " + std::to_string(result.exitCode);
  }

  // Hidden and system entries are included so that leftover dot files or broken links show up too.
  // QDir sorts by name, so callers can compare with a fixed list.
  static QStringList entries(const std::string& dir) {
    return QDir(QString::fromStdString(dir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  // The failed installation left the old program running at its path, and nothing else behind:
  // no backup, no staged copy, no temporary directory.
  void expectUntouched() const {
    EXPECT_EQ(runExecutable(), "Tarnwhistle 1.0.0");
    EXPECT_EQ(testing_support::ReadFileOrEmpty(executable), oldProgram);
    EXPECT_EQ(entries(binDir), QStringList{"tarnwhistle"});
    EXPECT_TRUE(entries(tmpDir).isEmpty()) << entries(tmpDir).join(' ').toStdString();
  }

  // The order of these members matters: the options come from the server, and the paths build on
  // root, then binDir. They are all initialized before the constructor body, so root is created
  // while TMPDIR still has its former value.
  FakeReleaseServer server;
  update::UpdateOptions options = server.options();
  QTemporaryDir root;
  std::string binDir = root.path().toStdString() + "/bin";
  std::string tmpDir = root.path().toStdString() + "/tmp";
  std::string executable = binDir + "/tarnwhistle";
  std::string oldProgram = VersionScript("1.0.0");
  std::string newProgram = VersionScript("2.0.0");
  std::vector<std::int64_t> progress;

private:
  std::optional<std::string> previousTmpdir_;
};

} // namespace update_testing
