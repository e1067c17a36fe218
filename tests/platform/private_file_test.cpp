#include "platform/files.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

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

} // namespace
