// The keys the Keyboard Shortcuts dialog lists, pressed on the real program as a user presses
// them, with screen reader's view of the menus and of the question box.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/atspi_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class Keyboard : public ::testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    RunAtspiDriver({"pids", "warm-up"});
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "llava:7b"})");
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + fake_.baseUrl() + R"("})");
    WriteFakeOllama(program_.toolDirectory());
    fake_.setModelNames({"llava:7b"});
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      prompts_.push_back(call.prompt);
      return std::string("## Answer ") + std::to_string(prompts_.size()) + "\n\n- *as written*";
    });
    program_.start();
    window_ = program_.waitForWindow("Tarnwhistle").value_or(QString());
    ASSERT_FALSE(window_.isEmpty()) << program_.standardError().toStdString();
    pid_ = program_.processId();
  }

  // Keys pressed into the program's active window, as xdotool names them ("ctrl+o").
  void press(const QStringList& keys) {
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
  }

  bool windowShows(const QString& title) { return program_.waitForWindow(title).has_value(); }
  bool windowGone(const QString& title) {
    return WaitUntil([&] { return !program_.waitForWindow(title, 0).has_value(); });
  }
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  FakeOllama fake_;
  RealProgram program_;
  QString window_;
  qint64 pid_ = 0;
  std::mutex mutex_;
  std::vector<std::string> prompts_;
};

TEST_F(Keyboard, EachListedKeyOpensWhatItsMenuItemOpensAndCtrlQQuits) {
  // Screen readers read the menu titles without the access letter's marker.
  for (const QString title : {"File", "Settings", "Help"}) {
    EXPECT_TRUE(control(pid_, "menu item", title)) << title.toStdString();
    EXPECT_TRUE(control(pid_, "popup menu", title)) << title.toStdString();
  }
  const auto saveAnswer = control(pid_, "menu item", "Save Answer...");
  ASSERT_TRUE(saveAnswer);
  EXPECT_FALSE(saveAnswer->enabled) << "no answer yet";

  struct Case {
    QStringList keys;
    QString opens;
  };
  const std::vector<Case> cases = {
      {{"F1"}, "Keyboard Shortcuts"},
      {{"ctrl+o"}, "Open"},
      {{"ctrl+s"}, "Save As"},
      // The Settings menu opens on its first item.
      {{"ctrl+comma", "Return"}, "Model Management"},
      {{"alt+h", "Return"}, "About"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.join(' ').toStdString());
    press(c.keys);
    ASSERT_TRUE(windowShows(c.opens));
    // Escape still closes a dialog: it stops something only while a request runs.
    RunTool("xdotool", {"key", "Escape"});
    EXPECT_TRUE(windowGone(c.opens));
  }
  press({"ctrl+shift+s"});
  EXPECT_FALSE(program_.waitForWindow("Save As", 1500)) << "nothing to save yet";

  press({"ctrl+q"});
  EXPECT_EQ(program_.waitForExit(10000), 0);
}

TEST_F(Keyboard, PastedLinesAreSentWithCtrlReturnStoppedWithEscapeAndTheAnswerSaved) {
  // Ctrl+T: a full-screen capture, analysed by the model.
  press({"ctrl+t"});
  ASSERT_TRUE(WaitUntil([&] { return prompts().size() == 1; }, 60s))
      << program_.standardOutput().toStdString();
  EXPECT_TRUE(QFile::exists(program_.workingDirectory() + "/latest_screenshot.bmp"));

  // Three pasted lines show as three lines; Enter adds a fourth and sends nothing.
  QGuiApplication::clipboard()->setText("first line\nsecond line\nthird line");
  const auto geometry = program_.windowSize(window_);
  ASSERT_TRUE(geometry);
  RunTool("xdotool", {"windowactivate", "--sync", window_});
  RunTool("xdotool", {"mousemove", "--window", window_, "100",
                      QString::number(geometry->second - 24), "click", "1"});
  press({"ctrl+v"});
  WaitUntil([] { return false; }, 1500ms); // this process hands the clipboard over meanwhile
  press({"Return"});
  const auto entry = control(pid_, "text", "Ask AI anything...", [](const Control& box) {
    return box.text == "first line\nsecond line\nthird line\n";
  });
  EXPECT_TRUE(entry) << "the pasted lines, kept apart; the box holds: "
                     << control(pid_, "text", "Ask AI anything...")->text.toStdString();
  EXPECT_EQ(prompts().size(), 1U) << "Enter sends nothing";

  press({"BackSpace", "ctrl+Return"});
  ASSERT_TRUE(WaitUntil([&] { return prompts().size() == 2; }, 30s));
  EXPECT_NE(prompts()[1].find("question: \"first line\nsecond line\nthird line\""),
            std::string::npos)
      << prompts()[1];
  EXPECT_TRUE(control(pid_, "text", "Ask AI anything...", [](const Control& box) {
    return box.text.isEmpty();
  })) << "the box empties once sent";
  // The answer enables Save Answer without the menu being opened.
  EXPECT_TRUE(control(pid_, "menu item", "Save Answer...",
                      [](const Control& item) { return item.enabled; }));

  // Escape stops a running request.
  fake_.setHang(true, "/api/generate");
  press({"s", "l", "o", "w", "ctrl+Return"});
  ASSERT_TRUE(WaitUntil([&] { return fake_.activeRequests() == 1; }, 20s));
  press({"Escape"});
  EXPECT_TRUE(program_.waitForOutput("⏹️ Stopped: question \"slow\"", 10000))
      << program_.standardOutput().toStdString();
  fake_.setHang(false);

  // Ctrl+Shift+S saves the last answer, as the model wrote it, under the proposed name.
  press({"ctrl+shift+s"});
  ASSERT_TRUE(windowShows("Save As"));
  RunTool("xdotool", {"key", "Return"});
  ASSERT_TRUE(windowShows("Saved"));
  EXPECT_EQ(ReadFileOrEmpty((program_.workingDirectory() + "/answer.md").toStdString()),
            "## Answer 2\n\n- *as written*");
  RunTool("xdotool", {"key", "Return"});
  EXPECT_TRUE(windowGone("Saved"));
}

} // namespace
