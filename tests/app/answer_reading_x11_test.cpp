// The shipped program read over AT-SPI as a screen reader would: what follows an answer cut inside
// a code block (the length-limit note, a Stop) reads as text, not as more code; and File ▸ Save
// File saves the code of the answer on screen.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <string>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class ReadingTheAnswer : public ::testing::Test {
protected:
  void SetUp() override { RunAtspiDriver({"pids", "warm-up"}); }

  // The program pointed at the double, asking `question` as it starts.
  void startAsking(const QString& question, const std::string& preferences = "") {
    fake_.setModelNames({"mistral:7b"});
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "mistral:7b"})");
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + fake_.baseUrl() + "\"" + preferences + "}");
    WriteFakeOllama(program_.toolDirectory());
    program_.start({"--ask", question});
    window_ = program_.waitForWindow("Tarnwhistle").value_or(QString());
    ASSERT_FALSE(window_.isEmpty()) << program_.standardError().toStdString();
  }

  void press(const QStringList& keys) {
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
  }

  // The answer panel's text once it holds `words`, or what it holds after the wait.
  QString outputOnce(const QString& words) {
    const auto shown = control(
        program_.processId(), "label", "Output",
        [&](const Control& output) { return output.text.contains(words); }, 30s);
    if (shown) {
      return shown->text;
    }
    const auto now = control(program_.processId(), "label", "Output", {}, 1s);
    return now ? now->text : QString();
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  FakeOllama fake_;
  RealProgram program_;
  QString window_;
};

// The default length limit cuts this answer inside its code block: the note after it is text.
TEST_F(ReadingTheAnswer, TheLengthNoteAfterAnAnswerCutInsideCodeIsText) {
  std::string answer = "Here is the loop:\n\n```python\n";
  for (int i = 0; i < 1500; ++i) {
    answer += "x = " + std::to_string(i) + "\n";
  }
  fake_.setResponder([answer](const GenerateCall&) { return answer; });
  startAsking("count");
  const QString shown = outputOnce("The answer stopped at the length limit.");
  ASSERT_TRUE(shown.contains("The answer stopped at the length limit."))
      << shown.right(300).toStdString();
  EXPECT_TRUE(shown.contains("x = 10")) << "the code is there";
  EXPECT_FALSE(shown.contains("**The answer stopped")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("\n---\n")) << "a rule, not three dashes";
}

// Stopped while the model writes code: the Stopped notice and what was asked read as text.
TEST_F(ReadingTheAnswer, StoppingInsideACodeBlockShowsTheNoticeAsText) {
  std::string answer = "Start:\n\n```cpp\n";
  for (int i = 0; i < 150; ++i) {
    answer += "f( " + std::to_string(i) + " );\n"; // a word at a time, as models stream
  }
  fake_.setResponder([answer](const GenerateCall&) { return answer; });
  fake_.setStreamOptions({.pieceDelay = 150ms});
  startAsking("call it", R"(, "stream_answers": true)");
  ASSERT_TRUE(outputOnce("f( 3 );").contains("f( 3 );")) << "code is streaming";
  press({"Escape"});
  const QString shown = outputOnce("Stopped");
  ASSERT_TRUE(shown.contains("Stopped")) << shown.right(300).toStdString();
  EXPECT_TRUE(shown.contains("f( 3 );"));
  EXPECT_FALSE(shown.contains("## ⏹️ Stopped")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("**Question:**")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Question: call it")) << shown.toStdString();
}

// Save File proposes the last code block of the answer on screen, named for its language.
TEST_F(ReadingTheAnswer, SaveFileSavesTheCodeOnScreen) {
  fake_.setResponder([](const GenerateCall&) {
    return std::string("Try this:\n\n```go\nfirst\n```\n\nor:\n\n```python\nprint('hi')\n```\n");
  });
  startAsking("hello");
  ASSERT_TRUE(outputOnce("print('hi')").contains("print('hi')"));
  press({"ctrl+s"});
  ASSERT_TRUE(program_.waitForWindow("Save As").has_value());
  RunTool("xdotool", {"key", "Return"});
  const std::string saved = (program_.workingDirectory() + "/solution.py").toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !ReadFileOrEmpty(saved).empty(); }, 10s));
  EXPECT_EQ(ReadFileOrEmpty(saved), "print('hi')\n");
  EXPECT_FALSE(QFile::exists(program_.workingDirectory() + "/example.go"));
  EXPECT_TRUE(program_.waitForWindow("Saved").has_value());
}

} // namespace
