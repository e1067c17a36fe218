/*
 * Exercises the atomic file writer and the two readers of platform/files.h against real files in a
 * temporary directory. A write test first lays out files, links and modes, then calls the writer,
 * where std::nullopt means success and a string holds the error. It then checks content or link
 * state, and several tests also list the directory to catch leftovers. The read test checks that a
 * size limit and the kind of file are both enforced.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/temp_home.h"

using testing_support::ReadFileOrEmpty;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
protected:
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

  // Every entry of `directory`, so a stray temporary file shows.
  static std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so without sorting the comparisons with fixed
    // lists could fail at random.
    std::ranges::sort(names);
    return names;
  }

  // stat follows links, so this gives the target's mode. The mask drops the file type bits and
  // keeps permissions plus setuid, setgid and sticky. If stat fails, the zeroed struct makes the
  // result 0.
  static mode_t modeOf(const std::string& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    return info.st_mode & 07777;
  }

  QTemporaryDir dir_;
};

TEST_F(FilesTest, WritesThroughSymbolicLinksAndKeepsThem) {
  // An absolute link, a relative link into another directory, and a chain of two.
  fs::create_directories(path("dotfiles/sub"));
  WriteFile(path("dotfiles/sub/config.json"), "old");
  // The mode must differ from the 0644 passed to the writer below, or the later check could not
  // tell a kept mode from a newly applied one.
  chmod(path("dotfiles/sub/config.json").c_str(), 0600);
  fs::create_symlink(path("dotfiles/sub/config.json"), path("absolute"));
  fs::create_symlink("dotfiles/sub/config.json", path("relative"));
  // Resolves in two steps, chained to relative to dotfiles/sub/config.json. Relative link text
  // counts from the link's own directory, not from the process's working directory.
  fs::create_symlink("relative", path("chained"));

  for (const char* link : {"absolute", "relative", "chained"}) {
    SCOPED_TRACE(link);
    // The content carries the link's name, so text left by the previous round cannot satisfy the
    // read below.
    ASSERT_EQ(platform::WriteFileAtomically(path(link), std::string("new ") + link, 0644),
              std::nullopt);
    EXPECT_TRUE(fs::is_symlink(path(link)));
    EXPECT_EQ(ReadFileOrEmpty(path("dotfiles/sub/config.json")), std::string("new ") + link);
    EXPECT_EQ(modeOf(path("dotfiles/sub/config.json")), 0600);
    EXPECT_EQ(entries(path("dotfiles/sub")), std::vector<std::string>{"config.json"});
  }
  // The links' own directory must be free of leftovers too, not just the target's.
  EXPECT_EQ(entries(dir_.path().toStdString()),
            (std::vector<std::string>{"absolute", "chained", "dotfiles", "relative"}));
}

TEST_F(FilesTest, DanglingLinkCreatesItsTarget) {
  // made.json does not exist yet, so the write has to create it beside the link while the link
  // itself stays.
  fs::create_symlink("made.json", path("link"));
  ASSERT_EQ(platform::WriteFileAtomically(path("link"), "{}", 0600), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(ReadFileOrEmpty(path("made.json")), "{}");
}

TEST_F(FilesTest, LinkLoopIsAnErrorAndWritesNothing) {
  fs::create_symlink("b", path("a"));
  fs::create_symlink("a", path("b"));
  const auto failed = platform::WriteFileAtomically(path("a"), "x", 0644);
  ASSERT_TRUE(failed);
  // Matching the strerror text shows that the cause reported is the loop and not some other
  // failure.
  EXPECT_NE(failed->find(std::strerror(ELOOP)), std::string::npos) << *failed;
  EXPECT_EQ(entries(dir_.path().toStdString()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FilesTest, ExistingFileKeepsItsPermissions) {
  WriteFile(path("file"), "old");
  chmod(path("file").c_str(), 0640);
  // 0666 is offered but 0640 must survive: the mode argument does not override that of an existing
  // file.
  ASSERT_EQ(platform::WriteFileAtomically(path("file"), "new", 0666), std::nullopt);
  EXPECT_EQ(ReadFileOrEmpty(path("file")), "new");
  EXPECT_EQ(modeOf(path("file")), 0640);
}

TEST_F(FilesTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  WriteFile(path("file"), "old");
  // Fails the way rename(2) does, with -1 and errno set, so the error path after the new content
  // is prepared runs without needing a second file system.
  const auto failingRename = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  auto failed = platform::WriteFileAtomically(path("file"), "new", 0644, failingRename);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("rename"), std::string::npos) << *failed;
  EXPECT_EQ(ReadFileOrEmpty(path("file")), "old");
  EXPECT_EQ(entries(dir_.path().toStdString()), std::vector<std::string>{"file"});

  // Through a link the temporary file would sit beside the target: it must be gone there too.
  fs::create_directories(path("target"));
  // target/real is never created, so the directory starts empty and anything found in it
  // afterwards was left by the failed write.
  fs::create_symlink("target/real", path("link"));
  failed = platform::WriteFileAtomically(path("link"), "new", 0644, failingRename);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(entries(path("target")).empty());

  // A directory the file cannot be created in.
  failed = platform::WriteFileAtomically(path("missing/file"), "new", 0644);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find(std::strerror(ENOENT)), std::string::npos) << *failed;
}

TEST_F(FilesTest, BoundedReadRefusesWhatIsNotASmallRegularFile) {
  using Kind = platform::ReadFailure::Kind;
  // The limit is inclusive: 100 bytes pass a limit of 100, and 101 are refused as TooLarge.
  WriteFile(path("exact"), std::string(100, 'x'));
  WriteFile(path("over"), std::string(101, 'x'));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", path("fifo-link"));
  fs::create_directories(path("dir"));

  auto read = platform::ReadRegularFile(path("exact"), 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 100U);

  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"over", Kind::TooLarge}, Case{"fifo", Kind::NotRegular},
                        Case{"fifo-link", Kind::NotRegular}, Case{"dir", Kind::NotRegular},
                        Case{"absent", Kind::Missing}}) {
    SCOPED_TRACE(c.name);
    read = platform::ReadRegularFile(path(c.name), 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_NE(read.error().text.find(path(c.name)), std::string::npos) << read.error().text;
  }
  // The failure carries the file's actual size, 101, rather than the limit of 100.
  EXPECT_EQ(platform::ReadRegularFile(path("over"), 100).error().size, 101);
  // The unbounded read must not wait for a writer either.
  EXPECT_FALSE(platform::ReadWholeFile(path("fifo")));
}

} // namespace
