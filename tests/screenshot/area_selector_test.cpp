// The area-selection runner with stand-ins for the `screencapture` command: what it deletes, how
// it runs the command, what the completion sees, and the line it logs afterwards.

#include "screenshot/area_selector.h"

#include "support/stdout_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileOrEmpty;
using testing_support::WriteFile;

// A private working directory and PATH for the test's lifetime.
class AreaSelectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(work_.isValid() && tools_.isValid());
    previousDirectory_ = fs::current_path();
    fs::current_path(work_.path().toStdString());
    if (const char* path = std::getenv("PATH")) {
      previousPath_ = path;
    }
    setenv("PATH", (tools_.path().toStdString() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    fs::current_path(previousDirectory_);
    setenv("PATH", previousPath_.c_str(), 1);
  }

  std::string record() const { return tools_.path().toStdString() + "/record"; }

  // A `screencapture` in `directory` that records its arguments and working directory, runs
  // `body`, and exits with `status`.
  void installCommand(const std::string& directory, const std::string& body, int status) const {
    const std::string path = directory + "/screencapture";
    WriteFile(path, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record() + "'\npwd >> '" + record() +
                        "'\n" + body + "\nexit " + std::to_string(status) + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  QTemporaryDir work_;
  QTemporaryDir tools_;
  fs::path previousDirectory_;
  std::string previousPath_;
};

struct Outcome {
  const char* name;
  bool installed;
  std::string body;
  int status;
  bool fileAtCompletion;
  std::string logLine;
};

TEST_F(AreaSelectorTest, DeletesTheOldCaptureRunsTheCommandThenCompletesThenLogs) {
  const std::vector<Outcome> outcomes = {
      {"selected", true, "printf new > \"$3\"", 0, true,
       "Invisible screenshot captured: latest_screenshot.bmp\n"},
      {"cancelled, status 0", true, "", 0, false, "Invisible screenshot cancelled by user\n"},
      {"cancelled, status 1", true, "", 1, false,
       "Invisible screenshot cancelled or failed: exit status 1\n"},
      {"failed but left a file", true, "printf new > \"$3\"", 3, true,
       "Invisible screenshot cancelled or failed: exit status 3\n"},
      {"not installed", false, "", 0, false,
       "Invisible screenshot cancelled or failed: exec: \"screencapture\": executable file not "
       "found in $PATH\n"},
  };
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    fs::remove(tools_.path().toStdString() + "/screencapture");
    fs::remove(record());
    if (outcome.installed) {
      installCommand(tools_.path().toStdString(), outcome.body, outcome.status);
    }
    WriteFile(screenshot::kSelectionFileName, "old capture");

    testing_support::StdoutCapture output;
    bool fileAtCompletion = false;
    std::string contentAtCompletion;
    screenshot::RunInvisibleAreaSelection([&] {
      fileAtCompletion = fs::exists(screenshot::kSelectionFileName);
      contentAtCompletion = ReadFileOrEmpty(screenshot::kSelectionFileName);
      // Whatever the completion writes must come before the runner's own line.
      std::fputs("completion\n", stdout);
    });
    EXPECT_EQ(output.stop(), "completion\n" + outcome.logLine);

    EXPECT_EQ(fileAtCompletion, outcome.fileAtCompletion);
    EXPECT_EQ(contentAtCompletion, outcome.fileAtCompletion ? "new" : "");
    if (outcome.installed) {
      EXPECT_EQ(ReadFileOrEmpty(record()),
                "-i|-s|latest_screenshot.bmp|" + fs::current_path().string() + "\n");
    }
  }
}

TEST_F(AreaSelectorTest, NeverRunsACommandFromTheWorkingDirectory) {
  installCommand(work_.path().toStdString(), "printf new > \"$3\"", 0);
  setenv("PATH", ".:/usr/bin:/bin", 1);
  testing_support::StdoutCapture output;
  screenshot::RunInvisibleAreaSelection({});
  EXPECT_EQ(output.stop(), "Invisible screenshot cancelled or failed: exec: \"screencapture\": "
                           "executable file not found in $PATH\n");
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(fs::exists(screenshot::kSelectionFileName));
}

TEST_F(AreaSelectorTest, StartReturnsWhileTheUserIsStillSelecting) {
  // The stand-in waits for a go-ahead file, as the real command waits for the user.
  const std::string goAhead = tools_.path().toStdString() + "/go";
  installCommand(tools_.path().toStdString(),
                 "while [ ! -e '" + goAhead + "' ]; do sleep 0.02; done\nprintf new > \"$3\"", 0);
  std::promise<std::thread::id> completed;
  auto completion = completed.get_future();
  screenshot::StartInvisibleAreaSelection([&] { completed.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(completion.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  WriteFile(goAhead, "");
  ASSERT_EQ(completion.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(completion.get() != std::this_thread::get_id()) << "ran on the calling thread";
  EXPECT_EQ(ReadFileOrEmpty(screenshot::kSelectionFileName), "new");
  // The runner's thread still logs after the completion; give it time to finish before the
  // working directory goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace

namespace {

// An installed tree finds its own helper before anything on PATH, and falls back to PATH as a
// build tree or a helper-less install needs.
TEST_F(AreaSelectorTest, FindsTheInstalledHelperBesideTheProgramThenOnPath) {
  QTemporaryDir prefix;
  const std::string root = prefix.path().toStdString();
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/libexec/tarnwhistle");
  const std::string program = root + "/bin/tarnwhistle";
  const std::string helper = root + "/libexec/tarnwhistle/screencapture";
  const std::string onPath = tools_.path().toStdString() + "/screencapture";

  EXPECT_EQ(screenshot::FindAreaCaptureCommand(program), std::nullopt);
  installCommand(tools_.path().toStdString(), "", 0);
  EXPECT_EQ(screenshot::FindAreaCaptureCommand(program), onPath);

  WriteFile(helper, "#!/bin/sh\n");
  fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(screenshot::FindAreaCaptureCommand(program), onPath) << "not executable";
  fs::permissions(helper, fs::perms::owner_all);
  EXPECT_EQ(screenshot::FindAreaCaptureCommand(program), helper);
  EXPECT_EQ(screenshot::FindAreaCaptureCommand("tarnwhistle"), onPath) << "no place to go from";
}

} // namespace
