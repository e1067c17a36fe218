// The shipped program against the server doubles, driven over AT-SPI as a user would: an
// OpenAI-compatible server chosen in Model Server... and used for a question and a capture, and
// a model pulled from the Ollama double with its progress, Cancel, and the offer after a request
// named a model the server lacks.

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <chrono>
#include <string>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/fake_ollama.h"
#include "support/fake_openai.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

class ModelServers : public ::testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    RunAtspiDriver({"pids", "warm-up"});
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFakeOllama(program_.toolDirectory());
  }

  void start(const std::string& model, const std::string& preferences,
             const QStringList& arguments = {}) {
    program_.writeSettings(R"({"setup_completed": true, "selected_model": ")" + model + "\"}");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(), preferences);
    program_.start(arguments);
    ASSERT_TRUE(program_.waitForWindow("Tarnwhistle")) << program_.standardError().toStdString();
  }

  QString pid() const { return QString::number(program_.processId()); }
  bool press(const QString& name, const QString& role = QStringLiteral("push button")) {
    int status = -1;
    RunAtspiDriver({"press", pid(), name, role}, &status);
    return status == 0;
  }
  bool setText(const QString& name, const QString& text) {
    int status = -1;
    RunAtspiDriver({"settext", pid(), name, text}, &status);
    return status == 0;
  }
  // Keys pressed on the control (found by role and name) in the window titled `window`, as a
  // user without a mouse would.
  bool keysTo(const QString& window, const QString& role, const QString& name,
              const QStringList& keys, const QString& typed = {}) {
    const auto id = program_.waitForWindow(window);
    if (!id) {
      ADD_FAILURE() << "no window " << window.toStdString();
      return false;
    }
    RunTool("xdotool", {"windowactivate", "--sync", *id});
    int focused = -1;
    const QString said = RunAtspiDriver({"focus", pid(), name, role}, &focused);
    if (focused != 0) {
      ADD_FAILURE() << "no focus for " << name.toStdString() << ": " << said.toStdString();
      return false;
    }
    if (!keys.isEmpty()) {
      RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
    }
    if (!typed.isEmpty()) {
      RunTool("xdotool", {"type", "--delay", "30", typed});
    }
    return true;
  }
  // The pull dialog's name field (an editable list), reached from the button after it.
  bool enterModelName(const QString& name) {
    return keysTo("Pull Model", "push button", "Pull", {"shift+Tab", "ctrl+a", "BackSpace"}, name);
  }

  // A label whose text matches, once one does.
  std::optional<Control> labelMatching(const QRegularExpression& pattern,
                                       std::chrono::milliseconds timeout = 30s) {
    std::optional<Control> found;
    WaitUntil(
        [&] {
          for (const Control& each : controlsOf(program_.processId())) {
            if (each.role == "label" && pattern.match(each.name).hasMatch()) {
              found = each;
              return true;
            }
          }
          return false;
        },
        timeout);
    return found;
  }
  // What the program shows, for a failure's message.
  QString shown() {
    QString all;
    for (const Control& each : controlsOf(program_.processId())) {
      if (!each.name.isEmpty() && each.showing) {
        all += each.role + ": " + each.name + " | ";
      }
    }
    return all;
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  ScopedEnv noHost_{"OLLAMA_HOST", std::nullopt};
  ScopedEnv noBaseUrl_{"OPENAI_BASE_URL", std::nullopt};
  ScopedEnv noKey_{"OPENAI_API_KEY", std::nullopt};
  RealProgram program_;
};

TEST_F(ModelServers, AnOpenAICompatibleServerChosenInTheDialogAnswersQuestionsAndCaptures) {
  const std::string key = "sk-test-4417-double";
  FakeOpenAI server;
  server.setModels({{"llava-v1.6-mistral-7b", true}});
  server.setApiKey(key);
  start("llava-v1.6-mistral-7b", "{}\n");

  ASSERT_TRUE(press("Model Server...", "menu item"));
  const auto dialog = program_.waitForWindow("Model Server");
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(control(program_.processId(), "label", "Server kind:"));
  ASSERT_TRUE(keysTo("Model Server", "text", "Model server address:", {"shift+Tab", "Down"}))
      << shown().toStdString();
  ASSERT_TRUE(control(program_.processId(), "combo box", "OpenAI-compatible"));
  ASSERT_TRUE(setText("Model server address:", QString::fromStdString(server.baseUrl())));
  ASSERT_TRUE(setText("API key:", QString::fromStdString(key)));

  ASSERT_TRUE(press("Test Connection"));
  const auto said = labelMatching(QRegularExpression("^[✓✗] "));
  ASSERT_TRUE(said) << shown().toStdString();
  EXPECT_EQ(said->name, "✓ An OpenAI-compatible server answered: 1 models.");
  ASSERT_TRUE(press("Save"));
  ASSERT_TRUE(WaitUntil([&] { return !program_.waitForWindow("Model Server", 200); }, 20s));

  // A question goes to the chosen server with the key.
  ASSERT_TRUE(setText("Ask AI anything...", "What does the error mean?"));
  ASSERT_TRUE(press("Send"));
  ASSERT_TRUE(WaitUntil([&] { return server.chatCalls().size() == 1; }, 60s))
      << shown().toStdString();
  const OpenAIChatCall question = server.chatCalls()[0];
  EXPECT_EQ(question.model, "llava-v1.6-mistral-7b");
  bool questionSent = false;
  for (const std::string& text : question.texts) {
    questionSent = questionSent || text.find("What does the error mean?") != std::string::npos;
  }
  EXPECT_TRUE(questionSent);

  // A capture sends the picture, as a data URL, to the vision model.
  ASSERT_TRUE(press("🖥️ Full Screen"));
  ASSERT_TRUE(WaitUntil([&] { return server.chatCalls().size() == 2; }, 60s))
      << shown().toStdString();
  const OpenAIChatCall capture = server.chatCalls()[1];
  ASSERT_EQ(capture.imageUrls.size(), 1U);
  EXPECT_TRUE(capture.imageUrls[0].starts_with("data:image/png;base64,"))
      << capture.imageUrls[0].substr(0, 40);
  std::size_t chats = 0;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == "/v1/chat/completions") {
      ++chats;
      EXPECT_EQ(request.header("Authorization"), "Bearer " + key);
    }
  }
  EXPECT_EQ(chats, 2U);

  // Pulling is Ollama's alone: Select Model's button is there but off.
  ASSERT_TRUE(press("Select Model", "menu item"));
  const auto pull = control(program_.processId(), "push button", "Pull Model...");
  ASSERT_TRUE(pull) << shown().toStdString();
  EXPECT_FALSE(pull->enabled);
}

class ModelPulls : public ModelServers {
protected:
  void SetUp() override {
    ModelServers::SetUp();
    ollama_.setModelNames({"gemma3:1b"});
    ollama_.setPullable({{"tiny:1b", {2'000'000'000, 1'000'000}, false},
                         {"llava:13b", {8'000'000'000, 600'000'000}, true}});
  }
  std::string preferences() const { return R"({"model_server": ")" + ollama_.baseUrl() + "\"}\n"; }

  FakeOllama ollama_;
};

TEST_F(ModelPulls, SelectModelPullsWithProgressCancelsAndResumes) {
  start("gemma3:1b", preferences());
  ollama_.setPullOptions({200ms, 100});
  ASSERT_TRUE(press("Select Model", "menu item"));
  ASSERT_TRUE(control(program_.processId(), "push button", "Pull Model..."));
  ASSERT_TRUE(press("Pull Model..."));
  ASSERT_TRUE(control(program_.processId(), "push button", "Pull"));

  // A name the registry does not know: the server's words, quoted as written.
  ASSERT_TRUE(enterModelName("nosuch:7b")) << shown().toStdString();
  ASSERT_TRUE(press("Pull"));
  const auto refused = labelMatching(QRegularExpression("^✗ "));
  ASSERT_TRUE(refused) << shown().toStdString();
  EXPECT_EQ(refused->name, "✗ The server said: \"pull model manifest: file does not exist\"");

  // Progress shows the size done of the whole; Cancel stops the transfer.
  ASSERT_TRUE(enterModelName("tiny:1b"));
  ASSERT_TRUE(press("Pull"));
  const auto sizes = labelMatching(QRegularExpression("^[1-9][0-9.]* [kMG]B of 2\\.0 GB$"));
  ASSERT_TRUE(sizes) << shown().toStdString();
  ASSERT_TRUE(press("Cancel"));
  ASSERT_TRUE(labelMatching(QRegularExpression("^Cancelled\\. ")));
  ASSERT_TRUE(ollama_.waitForClientDisconnects(1));
  const std::int64_t kept = ollama_.pulledBytes("tiny:1b");
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 2'001'000'000);

  // Pulled again, it goes on from there and ends listed in Select Model, ready to choose.
  ollama_.setPullOptions({});
  ASSERT_TRUE(press("Pull"));
  ASSERT_TRUE(labelMatching(QRegularExpression("^✓ tiny:1b is ready"))) << shown().toStdString();
  EXPECT_EQ(ollama_.pulledBytes("tiny:1b"), 2'001'000'000);
  EXPECT_EQ(ollama_.requestCount("/api/pull"), 3U);
  EXPECT_TRUE(control(program_.processId(), "list item", "tiny:1b"));

  // Quitting in the middle of a pull ends the program at once and closes the transfer.
  ollama_.setPullOptions({200ms, 100});
  ASSERT_TRUE(enterModelName("llava:13b"));
  ASSERT_TRUE(press("Pull"));
  ASSERT_TRUE(labelMatching(QRegularExpression(" of 8\\.0 GB$"))) << shown().toStdString();
  const std::size_t disconnects = ollama_.clientDisconnects();
  ASSERT_TRUE(press("Quit", "menu item"));
  EXPECT_EQ(program_.waitForExit(20000), 0);
  EXPECT_TRUE(ollama_.waitForClientDisconnects(disconnects + 1));
}

TEST_F(ModelPulls, AMissingModelIsOfferedForPullingBesideTheError) {
  start("llava:13b", preferences(), {"--ask", "Anyone there?"});
  ASSERT_TRUE(control(program_.processId(), "push button", "Pull llava:13b", {}, 60s))
      << shown().toStdString();
  ASSERT_TRUE(press("Pull llava:13b"));
  ASSERT_TRUE(labelMatching(QRegularExpression("^✓ llava:13b is ready"))) << shown().toStdString();
  EXPECT_EQ(ollama_.requestCount("/api/pull"), 1U);
}

// A server without any model: the dialog that says so leads to pulling one.
TEST_F(ModelPulls, NoModelsLeadsToPullingOne) {
  ollama_.setModelNames({});
  start("gemma3:1b", preferences());
  ASSERT_TRUE(press("Select Model", "menu item"));
  ASSERT_TRUE(control(program_.processId(), "push button", "Pull Model..."));
  ASSERT_TRUE(press("Pull Model..."));
  ASSERT_TRUE(enterModelName("tiny:1b")) << shown().toStdString();
  ASSERT_TRUE(press("Pull"));
  const auto done = labelMatching(QRegularExpression("^✓ "));
  ASSERT_TRUE(done) << shown().toStdString();
  EXPECT_EQ(done->name, "✓ tiny:1b is ready to use.");

  // Closing the dialog in the middle of a pull ends the transfer; the program goes on.
  ollama_.setPullOptions({200ms, 100});
  ASSERT_TRUE(enterModelName("llava:13b"));
  ASSERT_TRUE(press("Pull"));
  ASSERT_TRUE(labelMatching(QRegularExpression(" of 8\\.0 GB$"))) << shown().toStdString();
  ASSERT_TRUE(press("Close"));
  EXPECT_TRUE(ollama_.waitForClientDisconnects(1));
  EXPECT_TRUE(control(program_.processId(), "push button", "Send"));
  EXPECT_TRUE(program_.running());
}

} // namespace
