#include "platform/files.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A copy of an opened image becomes the capture file: private under any umask, and an old
// world-readable capture does not pass its mode on.
TEST(PrivateFile, IsOwnerOnlyWhateverTheUmaskOrTheOldFile) {
  QTemporaryDir dir;
  const std::string fresh = dir.filePath("fresh.bmp").toStdString();
  const std::string old = dir.filePath("latest_screenshot.bmp").toStdString();
  testing_support::WriteFile(old, "old");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);

  const mode_t saved = ::umask(022);
  EXPECT_EQ(platform::WritePrivateFileAtomically(fresh, "new"), std::nullopt);
  EXPECT_EQ(platform::WritePrivateFileAtomically(old, "new"), std::nullopt);
  ::umask(saved);

  EXPECT_EQ(modeOf(fresh), 0600u);
  EXPECT_EQ(modeOf(old), 0600u);
  EXPECT_EQ(testing_support::ReadFileOrEmpty(old), "new");
}

// The capture file sits in the working directory, which may be /tmp: a link found at its name,
// whoever made it and wherever it points (absolute, relative, dangling), is replaced by the
// capture and the file it pointed at is left alone.
TEST(PrivateFile, ReplacesALinkAtItsNameInsteadOfWritingThroughIt) {
  QTemporaryDir dir;
  const auto at = [&](const char* name) { return dir.filePath(name).toStdString(); };
  testing_support::WriteFile(at("victim"), "precious");
  ASSERT_EQ(::chmod(at("victim").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(at("shared").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(at("victim").c_str(), at("shared/absolute.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("../victim", at("shared/relative.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("../created-elsewhere", at("shared/dangling.bmp").c_str()), 0);

  for (const char* name : {"shared/absolute.bmp", "shared/relative.bmp", "shared/dangling.bmp"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(platform::WritePrivateFileAtomically(at(name), "capture"), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::lstat(at(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing_support::ReadFileOrEmpty(at(name)), "capture");
  }
  EXPECT_EQ(testing_support::ReadFileOrEmpty(at("victim")), "precious");
  EXPECT_EQ(modeOf(at("victim")), 0644u);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("created-elsewhere")));
}

} // namespace
