#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <string>

#include "setup/installer.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using setup::FoundBy;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFile;

// A made-up program name that no system has, so only what a test plants can be found.
constexpr const char* kProgram = "twprobe-q7";

class Tree {
public:
  std::string root() const { return dir_.path().toStdString(); }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  // A shell script that notes each run (with its arguments) in runs.log, then exits with `status`
  // unless it was given exactly "--version" and `versionStatus` says otherwise.
  void program(const std::string& relative, int versionStatus, int otherStatus = 1,
               fs::perms mode = fs::perms::owner_all) const {
    const std::string file = path(relative);
    fs::create_directories(fs::path(file).parent_path());
    WriteFile(file, "#!/bin/sh\necho \"" + relative + " $*\" >> '" + path("runs.log") +
                        "'\n[ \"$#\" = 1 ] && [ \"$1\" = --version ] && exit " +
                        std::to_string(versionStatus) + "\nexit " + std::to_string(otherStatus) +
                        "\n");
    fs::permissions(file, mode);
  }

  std::string runs() const { return ReadFileOrEmpty(path("runs.log")); }

  setup::PresenceLookup lookup(const std::string& searchPath) const {
    return {.searchPath = searchPath, .user = "alice", .candidateRoot = root()};
  }

private:
  QTemporaryDir dir_;
};

// Relative PATH entries resolve against the working directory; tests that use them move there.
class WorkingDirectory {
public:
  explicit WorkingDirectory(const std::string& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

private:
  fs::path previous_;
};

struct PresenceCase {
  const char* label;
  const char* name;
  std::function<setup::PresenceLookup(const Tree&)> plant;
  std::optional<FoundBy> expected;
};

std::string systemPath(const Tree& tree, const std::string& first) {
  return tree.path(first) + ":/usr/bin:/bin";
}

const PresenceCase kPresenceCases[] = {
    {"OnPath", kProgram,
     [](const Tree& t) {
       t.program(std::string("bin/") + kProgram, 1);
       return t.lookup(systemPath(t, "bin"));
     },
     FoundBy::SearchPath},
    {"OnPathWithAnyExecuteBit", kProgram,
     [](const Tree& t) {
       t.program(std::string("bin/") + kProgram, 1, 1,
                 fs::perms::owner_read | fs::perms::others_exec);
       return t.lookup(systemPath(t, "bin"));
     },
     FoundBy::SearchPath},
    {"CandidateAnsweringVersion", kProgram,
     [](const Tree& t) {
       t.program(std::string("usr/bin/") + kProgram, 0);
       return t.lookup("/usr/bin:/bin");
     },
     FoundBy::CandidatePath},
    {"CandidateFailingVersionIsSkippedForALaterOne", kProgram,
     [](const Tree& t) {
       t.program(std::string("usr/local/bin/") + kProgram, 3);
       t.program(std::string("home/alice/bin/") + kProgram, 0);
       return t.lookup("/usr/bin:/bin");
     },
     FoundBy::CandidatePath},
    {"OnlyCandidateFailsVersion", kProgram,
     [](const Tree& t) {
       t.program(std::string("usr/local/bin/") + kProgram, 3, 0);
       return t.lookup("/usr/bin:/bin");
     },
     std::nullopt},
    {"UserUnsetLeavesAnEmptyUserPart", kProgram,
     [](const Tree& t) {
       t.program(std::string("home/.local/bin/") + kProgram, 0);
       auto lookup = t.lookup("/usr/bin:/bin");
       lookup.user.reset();
       return lookup;
     },
     FoundBy::CandidatePath},
    {"RelativePathEntryCountsOnlyForWhich", kProgram,
     [](const Tree& t) {
       t.program(std::string("rel/") + kProgram, 0);
       return t.lookup("rel:/usr/bin:/bin");
     },
     FoundBy::Which},
    {"DotPathEntryCountsOnlyForWhich", kProgram,
     [](const Tree& t) {
       t.program(kProgram, 0);
       return t.lookup(".:/usr/bin:/bin");
     },
     FoundBy::Which},
    {"EmptyPathEntryCountsOnlyForWhich", kProgram,
     [](const Tree& t) {
       t.program(kProgram, 0);
       return t.lookup(":/usr/bin:/bin");
     },
     FoundBy::Which},
    // `whereis -b` names any file or directory of that name; neither is a program.
    {"NonExecutableFileOnPathIsNotAProgram", kProgram,
     [](const Tree& t) {
       t.program(std::string("bin/") + kProgram, 0, 0, fs::perms::owner_read);
       return t.lookup(systemPath(t, "bin"));
     },
     std::nullopt},
    {"EmptyDirectoryOnPathIsNotAProgram", kProgram,
     [](const Tree& t) {
       fs::create_directories(t.path(std::string("bin/") + kProgram));
       return t.lookup(systemPath(t, "bin"));
     },
     std::nullopt},
    {"DirectoryAtACandidatePathIsNotAProgram", kProgram,
     [](const Tree& t) {
       fs::create_directories(t.path(std::string("usr/local/bin/") + kProgram));
       fs::permissions(t.path(std::string("usr/local/bin/") + kProgram), fs::perms::all);
       return t.lookup("/usr/bin:/bin");
     },
     std::nullopt},
    {"ShellBuiltinIsNotAProgram", "shopt", [](const Tree& t) { return t.lookup("/usr/bin:/bin"); },
     std::nullopt},
    // `whereis` exits 0 here too, with nothing after the colon.
    {"NothingAnywhere", kProgram, [](const Tree& t) { return t.lookup("/usr/bin:/bin"); },
     std::nullopt},
};

void PrintTo(const PresenceCase& c, std::ostream* out) {
  *out << c.label;
}

class PresenceTest : public testing::TestWithParam<PresenceCase> {};

TEST_P(PresenceTest, FindsTheProgramAtTheExpectedStep) {
  const Tree tree;
  const WorkingDirectory inTree(tree.root());
  const auto lookup = GetParam().plant(tree);

  EXPECT_EQ(setup::locateExecutable(GetParam().name, lookup), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, PresenceTest, testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PresenceTest, ProgramOnPathIsNotRun) {
  const Tree tree;
  tree.program(std::string("bin/") + kProgram, 0);
  ASSERT_EQ(setup::locateExecutable(kProgram, tree.lookup(systemPath(tree, "bin"))),
            FoundBy::SearchPath);
  EXPECT_EQ(tree.runs(), "");
}

TEST(PresenceTest, CandidatesRunInOrderWithTheSingleArgumentVersion) {
  const Tree tree;
  tree.program(std::string("usr/local/bin/") + kProgram, 1);
  tree.program(std::string("bin/") + kProgram, 1);
  tree.program(std::string("snap/bin/") + kProgram, 0);
  tree.program(std::string("home/alice/.local/bin/") + kProgram, 0);

  EXPECT_EQ(setup::locateExecutable(kProgram, tree.lookup("/usr/bin:/bin")),
            FoundBy::CandidatePath);
  const std::string p = kProgram;
  EXPECT_EQ(tree.runs(), "usr/local/bin/" + p + " --version\nbin/" + p + " --version\nsnap/bin/" +
                             p + " --version\n");
}

TEST(PresenceTest, NamesThatAreNotPlainProgramNamesAreNeverFoundNorRunThroughTheShell) {
  const Tree tree;
  const WorkingDirectory inTree(tree.root());
  const std::string planted = tree.path("planted");
  const std::vector<std::string> names = {
      "x;touch " + planted, "$(touch " + planted + ")", "-a", "../bin/sh", "sh/", ""};
  for (const auto& name : names) {
    EXPECT_EQ(setup::locateExecutable(name, tree.lookup("/usr/bin:/bin")), std::nullopt) << name;
  }
  EXPECT_FALSE(fs::exists(planted));
}

TEST(FileExistsTest, AnswersForRegularFilesWithAnyExecuteBitAndFollowsLinks) {
  const Tree tree;
  tree.program("exec", 0);
  tree.program("group-only", 0, 1, fs::perms::owner_read | fs::perms::group_exec);
  tree.program("plain", 0, 1, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(tree.path("dir"));
  fs::create_symlink(tree.path("exec"), tree.path("link"));
  fs::create_symlink(tree.path("gone"), tree.path("dangling"));

  const std::pair<const char*, bool> cases[] = {
      {"exec", true}, {"group-only", true}, {"plain", false},   {"dir", false},
      {"link", true}, {"dangling", false},  {"missing", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(setup::fileExists(tree.path(name)), expected) << name;
  }
}

TEST(CandidatePathsTest, DocumentedPlacesInOrderWithTheUserFilledIn) {
  const std::vector<std::string> expected = {
      "/usr/local/bin/tesseract",
      "/opt/homebrew/bin/tesseract",
      "/usr/bin/tesseract",
      "/bin/tesseract",
      "/usr/local/sbin/tesseract",
      "/opt/homebrew/sbin/tesseract",
      "/Applications/tesseract.app/Contents/MacOS/tesseract",
      "/Users/bob/.local/bin/tesseract",
      "/Users/bob/bin/tesseract",
      "/snap/bin/tesseract",
      "/home/bob/.local/bin/tesseract",
      "/home/bob/bin/tesseract",
  };
  EXPECT_EQ(setup::candidatePaths("tesseract", "bob"), expected);
  EXPECT_EQ(setup::candidatePaths("tesseract", "")[10], "/home//.local/bin/tesseract");
}

struct DependencyCase {
  const char* label;
  std::vector<const char*> installed;
  std::vector<std::string> missing;
};

void PrintTo(const DependencyCase& c, std::ostream* out) {
  *out << c.label;
}

class DependencyTest : public testing::TestWithParam<DependencyCase> {};

TEST_P(DependencyTest, ReportsMissingNamesInListOrder) {
  const Tree tree;
  for (const char* program : GetParam().installed) {
    tree.program(std::string("bin/") + program, 0);
  }
  // No system directory on PATH: only what the test planted exists.
  const auto lookup = tree.lookup(tree.path("bin"));

  const auto records = setup::CheckDependencies(lookup);
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].Name, "Ollama");
  EXPECT_EQ(records[0].Description, "AI models server (required for all functionality)");
  EXPECT_EQ(records[1].Name, "Tesseract");
  EXPECT_EQ(records[1].InstallCmd, "sudo apt-get install tesseract-ocr");
  EXPECT_EQ(records[1].Description, "OCR text extraction (required for OCR mode)");
  EXPECT_TRUE(records[0].Required && records[1].Required);

  EXPECT_EQ(setup::missingNames(records), GetParam().missing);
  EXPECT_EQ(setup::GetMissingDependencyNames(lookup), GetParam().missing);
  EXPECT_EQ(setup::HasMissingDependencies(lookup), !GetParam().missing.empty());
}

INSTANTIATE_TEST_SUITE_P(Combinations, DependencyTest,
                         testing::Values(DependencyCase{"Neither", {}, {"Ollama", "Tesseract"}},
                                         DependencyCase{"OnlyOllama", {"ollama"}, {"Tesseract"}},
                                         DependencyCase{"OnlyTesseract", {"tesseract"}, {"Ollama"}},
                                         DependencyCase{"Both", {"tesseract", "ollama"}, {}}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
