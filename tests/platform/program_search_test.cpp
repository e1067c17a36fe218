// The in-process presence test must say exactly what debianutils `which` says, so it is compared
// with the real /usr/bin/which over PATH shapes that differ in the corners: empty and relative
// entries, trailing colons, files that are not executable, directories and dangling links.

#include "platform/process.h"
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed before the mode is set. fs::permissions replaces the whole
// mode, so the result does not depend on the umask.
void writeProgram(const fs::path& path, fs::perms permissions) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, permissions);
}

// Equality covers both the verdict and the path, so finding the right name in the wrong directory
// counts as a difference.
struct Which {
  bool found = false;
  std::string path;
  friend bool operator==(const Which&, const Which&) = default;
};

// Lets a failed EXPECT_EQ print a readable result instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Which& which) {
  return out << (which.found ? "found " + which.path : std::string("not found"));
}

// The first element is the program and the rest its arguments, so the command must not be empty.
// Only one trailing newline is removed; any further output stays and makes the comparison fail.
Which realWhich(const std::vector<std::string>& command) {
  const auto result = platform::RunProcess(command.front(), {command.begin() + 1, command.end()});
  std::string output = result.standardOutput;
  if (output.ends_with('\n')) {
    output.pop_back();
  }
  return {result.started && result.exitCode == 0, output};
}

Which ours(const std::optional<std::string>& path) {
  return {path.has_value(), path.value_or("")};
}

class WhichProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip returns before saved_ is set, which is why TearDown tests it for being empty.
    if (access("/usr/bin/which", X_OK) != 0) {
      GTEST_SKIP() << "no /usr/bin/which to compare with";
    }
    root_ = dir_.path().toStdString();
    const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    writeProgram(root_ / "a/prog", executable);
    writeProgram(root_ / "b/prog", executable);
    writeProgram(root_ / "noexec/prog", fs::perms::owner_read | fs::perms::owner_write);
    // A directory called prog has execute bits but is no program, so a test of access rights alone
    // would wrongly accept it.
    fs::create_directories(root_ / "dirprog/prog");
    fs::create_directories(root_ / "link");
    fs::create_symlink(root_ / "a/prog", root_ / "link/prog");
    fs::create_directories(root_ / "dangling");
    fs::create_symlink(root_ / "nowhere", root_ / "dangling/prog");
    // These two copies sit below the working directory set at the end, where empty, dot and
    // relative PATH entries lead.
    writeProgram(root_ / "work/prog", executable);
    writeProgram(root_ / "work/rel/prog", executable);
    saved_ = fs::current_path();
    fs::current_path(root_ / "work");
  }
  void TearDown() override {
    if (!saved_.empty()) {
      // The process must leave the temporary tree before dir_ removes it, and later tests need the
      // original directory back.
      fs::current_path(saved_);
    }
  }

  QTemporaryDir dir_;
  fs::path root_;
  fs::path saved_;
};

TEST_F(WhichProgramTest, AgreesWithWhichOverPathShapes) {
  const std::string r = root_.string();
  const std::vector<std::string> paths = {
      "",
      ":",
      "::",
      r + "/a",
      r + "/a/",
      r + "/noexec:" + r + "/b",
      r + "/dirprog:" + r + "/b",
      r + "/dangling:" + r + "/b",
      r + "/link",
      ":" + r + "/a",
      r + "/noexec:",
      r + "/noexec::",
      r + "/missing:.:" + r + "/a",
      "rel",
      "rel/:" + r + "/a",
      r + "/noexec",
      r + "/a:" + r + "/b",
  };
  // Names with a slash are included because they name a location themselves. a/prog exists below
  // root_ but not below the working directory.
  const std::vector<std::string> names = {
      "prog", "rel/prog", "./prog", r + "/noexec/prog", r + "/link/prog", "", "absent", "a/prog",
  };
  for (const auto& path : paths) {
    for (const auto& name : names) {
      SCOPED_TRACE("PATH='" + path + "' name='" + name + "'");
      // No expected answers are written down; the real command supplies them for all 17 times 8
      // combinations. It is called by absolute path, so the PATH under test cannot affect which
      // program answers.
      EXPECT_EQ(ours(platform::WhichProgram(name, path)),
                realWhich({"/usr/bin/env", "PATH=" + path, "/usr/bin/which", name}));
    }
  }
}

TEST_F(WhichProgramTest, UnsetPathMeansTheShellsDefault) {
  for (const std::string name : {"sh", "prog", "absent"}) {
    SCOPED_TRACE(name);
    // std::nullopt stands for an unset PATH, matched by env -u, and is distinct from the empty
    // string tested above.
    EXPECT_EQ(ours(platform::WhichProgram(name, std::nullopt)),
              realWhich({"/usr/bin/env", "-u", "PATH", "/usr/bin/which", name}));
  }
}

} // namespace
