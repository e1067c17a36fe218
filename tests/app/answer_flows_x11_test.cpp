// Questions and captures on the real program against the Ollama double: which server is used,
// what a cut answer and each kind of failure say, and the answer length the user chooses.

#include <gtest/gtest.h>

#include <QDir>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class AnswerFlows : public ::testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    RunAtspiDriver({"pids", "warm-up"});
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "llava:7b"})");
    QDir(program_.home()).mkpath(".tarnwhistle");
  }

  // The program pointed at `server` through the preferences, asking `question` as it starts.
  void startAsking(const std::string& server, const QString& question) {
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + server + R"("})");
    program_.start({"--ask", question});
    ASSERT_TRUE(program_.waitForWindow("Tarnwhistle")) << program_.standardError().toStdString();
  }

  // The answer panel's text once it holds `words`, or what it holds after the wait.
  QString outputOnce(const QString& words, std::chrono::milliseconds timeout = 30s) {
    const auto shown = control(
        program_.processId(), "label", "Output",
        [&](const Control& output) { return output.text.contains(words); }, timeout);
    if (shown) {
      return shown->text;
    }
    const auto now = control(program_.processId(), "label", "Output", {}, 1s);
    return now ? now->text : QString();
  }

  std::vector<std::string> generateBodies() const {
    std::vector<std::string> bodies;
    for (const RecordedRequest& request : fake_.requests()) {
      if (request.path == "/api/generate") {
        bodies.push_back(request.body);
      }
    }
    return bodies;
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  ScopedEnv noHost_{"OLLAMA_HOST", std::nullopt};
  FakeOllama fake_;
  RealProgram program_;
};

// Ollama in a container or on another machine: there is no `ollama` command here, and the
// server that answers is used all the same, at OLLAMA_HOST and at the default address.
TEST_F(AnswerFlows, AServerThatAnswersIsUsedWithoutTheOllamaCommand) {
  ASSERT_FALSE(RunTool("which", {"ollama"}).has_value()) << "an ollama command is installed";
  fake_.setModelNames({"llava:7b"});
  ScopedEnv host("OLLAMA_HOST", fake_.baseUrl());
  program_.start({"--ask", "Is anyone there?"});
  ASSERT_TRUE(program_.waitForWindow("Tarnwhistle"));
  const QString answer = outputOnce("Answer from llava:7b.");
  EXPECT_TRUE(answer.contains("Answer from llava:7b.")) << answer.toStdString();
  EXPECT_FALSE(answer.contains("Not Found"));

  // A capture reaches the same server with its picture.
  int pressed = -1;
  RunAtspiDriver({"press", QString::number(program_.processId()), "🖥️ Full Screen"}, &pressed);
  ASSERT_EQ(pressed, 0);
  ASSERT_TRUE(WaitUntil([&] { return generateBodies().size() == 2; }, 60s))
      << outputOnce("never").toStdString();
  EXPECT_NE(generateBodies()[1].find(R"("images":[")"), std::string::npos);
}

TEST_F(AnswerFlows, TheDefaultAddressIsAskedWithoutTheOllamaCommand) {
  FakeOllama onDefaultPort(11434);
  ASSERT_TRUE(onDefaultPort.listening()) << "port 11434 is taken";
  onDefaultPort.setModelNames({"llava:7b"});
  program_.start({"--ask", "Is anyone there?"});
  ASSERT_TRUE(program_.waitForWindow("Tarnwhistle"));
  const QString answer = outputOnce("Answer from llava:7b.");
  EXPECT_TRUE(answer.contains("Answer from llava:7b.")) << answer.toStdString();
  EXPECT_EQ(onDefaultPort.requestCount("/api/generate"), 1U);
}

// A model that reaches its token limit looks finished unless the panel says otherwise; Settings ▸
// "Answer Length..." lifts the limit for the next request and keeps the choice.
TEST_F(AnswerFlows, ACutAnswerSaysSoAndAnswerLengthLiftsTheLimit) {
  fake_.setModelNames({"llava:7b"});
  std::string words;
  for (int i = 0; i < 1200; ++i) {
    words += "word" + std::to_string(i) + " ";
  }
  fake_.setResponder([words](const GenerateCall&) { return words; });
  startAsking(fake_.baseUrl(), "Tell me everything.");
  const QString cut = outputOnce("stopped at the length limit");
  EXPECT_TRUE(cut.contains("The answer stopped at the length limit.")) << cut.toStdString();
  EXPECT_TRUE(cut.contains("word799")) << "the 800 tokens asked for";
  EXPECT_FALSE(cut.contains("word800"));
  ASSERT_EQ(generateBodies().size(), 1U);
  EXPECT_NE(generateBodies()[0].find(R"("num_predict":800,)"), std::string::npos);

  const QString pid = QString::number(program_.processId());
  RunAtspiDriver({"press", pid, "Answer Length...", "menu item"});
  ASSERT_TRUE(program_.waitForWindow("Answer Length"));
  RunAtspiDriver({"press", pid, "Unlimited", "radio button"});
  ASSERT_TRUE(control(program_.processId(), "radio button", "Unlimited"));
  RunAtspiDriver({"press", pid, "OK"});
  ASSERT_TRUE(WaitUntil([&] {
    return ReadFileOrEmpty((program_.home() + "/.tarnwhistle/preferences.json").toStdString())
               .find(R"("answer_length": "unlimited")") != std::string::npos;
  }));

  RealProgram again;
  again.shareRuntimeDirectoryWith(program_);
  again.start({"--ask", "And the rest?"});
  ASSERT_TRUE(WaitUntil([&] { return generateBodies().size() == 2; }, 30s));
  EXPECT_EQ(generateBodies()[1].find("num_predict"), std::string::npos) << generateBodies()[1];
  const QString whole = outputOnce("word1199");
  EXPECT_TRUE(whole.contains("word1199")) << whole.toStdString();
  EXPECT_FALSE(whole.contains("length limit"));
}

// Each failure says what failed (the address that refused, the time a silent server was given,
// the model the server lacks and how to get it); the texts that are true stay first.
TEST_F(AnswerFlows, ARefusedConnectionNamesTheAddress) {
  WriteFakeOllama(program_.toolDirectory()); // installed here, so a silent address is "not running"
  ClosedPort closed;
  startAsking(closed.baseUrl(), "Anyone?");
  const QString refused = outputOnce("Nothing answered at");
  EXPECT_TRUE(refused.contains("Ollama Not Running")) << refused.toStdString();
  EXPECT_TRUE(refused.contains(QString::fromStdString("Nothing answered at " + closed.baseUrl())))
      << refused.toStdString();
}

TEST_F(AnswerFlows, ASilentServerIsNamedWithTheTimeItWasGiven) {
  WriteFakeOllama(program_.toolDirectory()); // the set-up check passes on the command alone
  fake_.setModelNames({"llava:7b"});
  fake_.setHang(true);
  startAsking(fake_.baseUrl(), "Anyone?");
  const QString silent = outputOnce("did not answer within");
  EXPECT_TRUE(silent.contains("Ollama Not Answering")) << silent.toStdString();
  EXPECT_TRUE(
      silent.contains(QString::fromStdString("The server at " + fake_.baseUrl() +
                                             " accepted the connection but did not answer within "
                                             "5 seconds.")))
      << silent.toStdString();
  fake_.setHang(false);
}

TEST_F(AnswerFlows, AModelTheServerLacksComesWithThePullCommand) {
  fake_.setModelNames({"llava:7b"});
  // Removed on the server after the program chose it.
  fake_.setCannedAnswer("/api/generate",
                        CannedAnswer{404, R"({"error":"model 'llava:7b' not found"})"});
  startAsking(fake_.baseUrl(), "Anyone?");
  const QString missing = outputOnce("ollama pull");
  EXPECT_TRUE(missing.contains(R"(Ollama API error (status 404): "model 'llava:7b' not found")"))
      << missing.toStdString();
  EXPECT_TRUE(missing.contains("The model llava:7b is not installed on the server at"))
      << missing.toStdString();
  EXPECT_TRUE(missing.contains("ollama pull llava:7b")) << missing.toStdString();
}

} // namespace
