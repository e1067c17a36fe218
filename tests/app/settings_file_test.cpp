#include <algorithm>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/shell/startup.h"
#include "app_test_helpers.h"
#include "config/settings.h"
#include "support/scoped_env.h"
#include "support/stdout_capture.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The program started in this process over whatever the test put at the settings path, with
// both required tools found.
class SettingsFileStart : public testing::Test {
protected:
  void SetUp() override {
    WriteFakeOllama(tools_.path());
    fs::create_directories(fs::path(home_.configPath()).parent_path());
  }

  void TearDown() override {
    app::waitForRequestTasks(std::chrono::seconds(10));
    DrainQueuedCalls();
    app::ResetState();
    delete window_;
    DrainQueuedCalls();
  }

  // Starts the program and returns the diagnostic lines it wrote meanwhile.
  std::string start() {
    StdoutCapture output;
    app::ResetState();
    window_ = app::startTarnwhistle(*qApp);
    return output.stop();
  }

  bool showsMainWindow() const {
    return window_->windowTitle() == "Tarnwhistle" &&
           FindMenuAction(window_, "Settings", "Zoom Protection") != nullptr;
  }

  TempHome home_;
  ToolDirectory tools_;
  QMainWindow* window_ = nullptr;
};

// A FIFO would block a plain open until some writer appeared: the start must not wait for one.
TEST_F(SettingsFileStart, AFifoIsPassedOverAtOnce) {
  ASSERT_EQ(::mkfifo(home_.configPath().c_str(), 0600), 0);
  QElapsedTimer timer;
  timer.start();
  const std::string log = start();
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return window_->isVisible(); }, std::chrono::seconds(2)));
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_NE(log.find("settings not used, defaults apply: read " + home_.configPath() +
                     ": not a regular file\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(showsMainWindow()) << "the defaults start on the setup screen";
}

TEST_F(SettingsFileStart, AnOversizedFileIsNotReadAndSaysSo) {
  std::string big = R"({"setup_completed": true, "selected_model": ")";
  big += std::string(2 << 20, 'm') + "\"}";
  home_.writeConfig(big);
  const std::string log = start();
  EXPECT_NE(log.find("settings not used, defaults apply: read " + home_.configPath() + ": " +
                     std::to_string(big.size()) + " bytes, more than the 1048576 allowed\n"),
            std::string::npos)
      << log.substr(0, 500);
  EXPECT_EQ(app::state().appSettings->SelectedModel, "llava:latest");
}

// One byte written in Latin-1 costs nothing but itself: the setup stays completed and the other
// values are kept.
TEST_F(SettingsFileStart, ALatin1ByteKeepsEverySetting) {
  home_.writeConfig("{\"note\": \"caf\xe9\", \"selected_model\": \"mistral:7b\", "
                    "\"window_width\": 1000, \"setup_completed\": true}");
  const std::string log = start();
  EXPECT_TRUE(showsMainWindow());
  EXPECT_EQ(app::state().appSettings->SelectedModel, "mistral:7b");
  EXPECT_EQ(app::state().appSettings->WindowWidth, 1000);
  EXPECT_EQ(log.find("settings not used"), std::string::npos) << log;
}

// A settings file that links into another directory (a dotfiles repository, say) stays a link,
// and the change lands in the file it points at.
TEST_F(SettingsFileStart, ASettingChangeIsSavedThroughALink) {
  QTemporaryDir dotfiles;
  const fs::path target = fs::path(dotfiles.path().toStdString()) / "tarnwhistle.json";
  WriteFile(target.string(), R"({"setup_completed": true, "zoom_protection": true})");
  ::chmod(target.c_str(), 0640);
  fs::create_symlink(target, home_.configPath());
  start();
  ASSERT_TRUE(showsMainWindow());

  // Turning Zoom protection off saves at once.
  FindMenuAction(window_, "Settings", "Zoom Protection")->trigger();
  DrainQueuedCalls();

  EXPECT_TRUE(fs::is_symlink(home_.configPath()));
  EXPECT_EQ(fs::read_symlink(home_.configPath()), target);
  config::Settings saved;
  config::DecodeSettingsInto(ReadFileOrEmpty(target.string()), saved);
  EXPECT_FALSE(saved.ZoomProtection);
  EXPECT_TRUE(saved.SetupCompleted);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The history's files live there too.
  EXPECT_EQ(
      std::ranges::count_if(fs::directory_iterator(fs::path(home_.configPath()).parent_path()),
                            [](const fs::directory_entry& entry) {
                              const std::string name = entry.path().filename().string();
                              return !name.starts_with("history.sqlite3") && name != "captures";
                            }),
      1)
      << "no temporary file left beside the link";
}

} // namespace
