/*
 * Tests the single steps of an installation, and then the whole path with real probe programs. The
 * first tests call the copy, the replacement and the permission check directly on the fixture's
 * files. The last two put an old probe in place of the executable and let it update itself from
 * the test server in a separate process, once with a new version that starts and once with one
 * that does not.
 */
#include <QFile>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "update/install_fixture.h"

namespace {

using testing_support::ReadFileOrEmpty;
using testing_support::WriteFile;
using update_testing::InstallFixture;

using InstallStepsTest = InstallFixture;

// Gives the permission bits including setuid, setgid and sticky. A file that cannot be read gives
// 0, which none of the expected modes equals.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST_F(InstallStepsTest, CopyFileCopiesBytesAndPermissionBitsOverAnExistingFile) {
  const std::string src = tmpDir + "/src";
  const std::string dst = tmpDir + "/dst";
  WriteFile(src, std::string(200'000, 's'));
  ::chmod(src.c_str(), 0750);
  // The old content is 100,000 bytes longer than the new, so a copy that did not truncate would
  // leave a tail of 'd'.
  WriteFile(dst, std::string(300'000, 'd'));
  ::chmod(dst.c_str(), 0600);
  EXPECT_EQ(update::copyFile(src, dst), std::nullopt);
  EXPECT_EQ(ReadFileOrEmpty(dst), std::string(200'000, 's'));
  EXPECT_EQ(modeOf(dst), 0750u);
  EXPECT_EQ(update::copyFile(tmpDir + "/absent", dst),
            "open " + tmpDir + "/absent: No such file or directory");
}

TEST_F(InstallStepsTest, CrossDeviceRenameRestoresTheBackup) {
  QTemporaryDir shm(QStringLiteral("/dev/shm/tarnwhistle-test-XXXXXX"));
  struct stat a {};
  struct stat b {};
  // rename() cannot move a file between file systems. The test needs two with different device
  // numbers and is skipped where /dev/shm is missing or shares one with the executable.
  if (!shm.isValid() || ::stat(shm.path().toUtf8().constData(), &a) != 0 ||
      ::stat(binDir.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system";
  }
  const std::string download = shm.path().toStdString() + "/tarnwhistle-new";
  WriteFile(download, newProgram);
  // The replacement step is called on its own here, so the test makes the backup that it falls
  // back on.
  ASSERT_EQ(update::copyFile(executable, executable + ".backup"), std::nullopt);
  const auto error = update::replaceExecutable(download, executable);
  EXPECT_EQ(error, "failed to install update: rename " + download + " " + executable +
                       ": Invalid cross-device link");
  // This also shows that the backup was moved back and not copied, since no .backup may remain.
  expectUntouched();
}

TEST_F(InstallStepsTest, CanUpdateAsksForTheDirectoryThatTheReplacementWrites) {
  EXPECT_TRUE(update::CanUpdate(options));
  // The running test program: its build directory is writable.
  EXPECT_TRUE(update::CanUpdate(update::UpdateOptions{}));

  // First a directory that does not exist, then an existing directory without the file: both must
  // be refused.
  options.executablePath = binDir + "/missing/tarnwhistle";
  EXPECT_FALSE(update::CanUpdate(options));
  options.executablePath = binDir + "/absent";
  EXPECT_FALSE(update::CanUpdate(options));

  // Replacing a file by rename needs write permission on its directory, not on the file. The mode
  // is restored at the end so that the temporary directory can be deleted.
  options.executablePath = executable;
  ::chmod(binDir.c_str(), 0555);
  const bool privileged = ::geteuid() == 0; // root writes read-only directories anyway
  EXPECT_EQ(update::CanUpdate(options), privileged);
  ::chmod(binDir.c_str(), 0755);
}

// The product path end to end in a separate process, with nothing redirected but the server and
// its key: the probe checks, installs over its own running file, and restarts into it.
TEST_F(InstallStepsTest, InstalledReleaseRestartsInPlaceOfTheRunningProgram) {
  testing_support::WriteFile(executable, ReadFileOrEmpty(PROBE_OLD));
  server.publish("2.0.0", update_testing::kAssetName, ReadFileOrEmpty(PROBE_NEW));
  // The marker lies beside bin and tmp, not in them, so it does not disturb the directory listings
  // checked at the end.
  const std::string marker = root.path().toStdString() + "/started";
  ::setenv("TW_PROBE_MARKER", marker.c_str(), 1);
  const auto result = platform::RunProcess(
      executable, {"update", server.endpoint(), options.caFile, options.publicKeys.front()}, 60000);
  ::unsetenv("TW_PROBE_MARKER");
  ASSERT_EQ(result.exitCode, 0) << result.standardError;

  // The restarted program writes the marker in its own time, so the test polls for up to 30 s
  // instead of expecting it at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!QFile::exists(QString::fromStdString(marker)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The three /dev/null lines and the working directory are part of what the new program reports
  // about its surroundings; the directory must be the one this test runs in.
  EXPECT_EQ(ReadFileOrEmpty(marker),
            std::string("2.0.0\n0\n/dev/null\n/dev/null\n/dev/null\n") + cwd + "\n");
  EXPECT_EQ(runExecutable(), "Tarnwhistle 2.0.0");
  // The restarted program confirmed its start, so the backup is gone.
  EXPECT_EQ(entries(binDir), QStringList{"tarnwhistle"});
  EXPECT_TRUE(entries(tmpDir).isEmpty());
}

// The new program passed its --version test but cannot start properly here (it ends before its
// window is up): the old program, still running, puts itself back and says so.
TEST_F(InstallStepsTest, RestartThatFailsPutsThePreviousVersionBack) {
  testing_support::WriteFile(executable, ReadFileOrEmpty(PROBE_OLD));
  server.publish("2.0.0", update_testing::kAssetName, ReadFileOrEmpty(PROBE_NEW));
  ::setenv("TW_PROBE_FAIL_START", "3", 1);
  // The variable is set just for this run and removed right after, so the later runExecutable() is
  // not affected by it.
  const auto result = platform::RunProcess(
      executable, {"update", server.endpoint(), options.caFile, options.publicKeys.front()}, 60000);
  ::unsetenv("TW_PROBE_FAIL_START");
  EXPECT_EQ(result.exitCode, 3) << result.standardError;
  EXPECT_EQ(result.standardError, "restart returned: the new version did not start (exit status "
                                  "3); the previous version was put back\n");
  // Compares the full bytes, since a matching version line alone would not prove that the same
  // file came back.
  EXPECT_EQ(ReadFileOrEmpty(executable), ReadFileOrEmpty(PROBE_OLD));
  EXPECT_EQ(entries(binDir), QStringList{"tarnwhistle"});
  EXPECT_TRUE(entries(tmpDir).isEmpty());
  EXPECT_EQ(runExecutable(), "Tarnwhistle 1.0.0");
}

} // namespace
