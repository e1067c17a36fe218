/*
 * Tests typed questions from the entry box to the output panel, with a fake Ollama server in place
 * of a real one. The fixture starts the server and the app, records each prompt its responder
 * receives, and answers with the prompt's tail. Tests compare the recorded prompt, the rendered
 * panel and the shared state with texts built by the helpers below. Requests run in the
 * background, so a test that checks for the absence of a late effect first waits for the tasks and
 * drains the queued calls.
 */
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app/questions/ai_query.h"
#include "app_test_helpers.h"
#include "formatting/markdown_escape.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Both the server's model list and the app's selected_model use this name; if they differed, the
// app would be asking for a model the server does not list.
const std::string kModel = "mistral:7b";
const std::string kCaptureContext = "A screenshot containing code or technical content";

// The expected wording is spelled out here in full and compared byte for byte, so a change to the
// app's prompt has to be made here too.
std::string plainPrompt(const std::string& question) {
  return "You are a helpful AI assistant. Please answer the following question or request "
         "naturally and conversationally. Only provide code if specifically asked for it.\n\n"
         "Question: " +
         question +
         "\n\nPlease provide a helpful, informative and complete response with detailed "
         "explanations. Ensure that your answer is fully elaborated and does not stop abruptly.";
}

// Context and question go in raw: quotes inside the question are not escaped, although the prompt
// puts quotes around it.
std::string followUpPrompt(const std::string& context, const std::string& question) {
  return "You are a helpful AI assistant. You previously analyzed a screenshot or text and "
         "provided a solution. \n\nYour previous analysis was about: " +
         context + "\n\nNow the user is asking a follow-up question: \"" + question +
         "\"\n\nPlease answer their question in the context of your previous analysis with "
         "thorough detail. Ensure that your response is complete and does not end abruptly. "
         "Include detailed explanations and, if applicable, elaborate on time and space "
         "complexity.\n\nBe helpful, informative, and specific to the previous context.";
}

// What the model receives: the question prompt followed by an empty text section.
std::string sentPrompt(const std::string& prompt) {
  return prompt + "\n\nText to analyze:\n";
}

// The question shows as typed, never as Markdown.
QString thinkingText(const std::string& question) {
  return QString::fromStdString("## 🤖 Thinking...\n\n**Question:** " +
                                formatting::escapeMarkdown(question) +
                                "\n\n*Analyzing your question and applying it to the current "
                                "context...*");
}

// Only the question is escaped. The answer is Markdown from the model and is rendered as such.
QString answerText(const std::string& question, const std::string& answer) {
  return QString::fromStdString("## 🤖 AI Response\n\n**Question:** " +
                                formatting::escapeMarkdown(question) + "\n**Model:** " + kModel +
                                "\n\n---\n\n" + answer);
}

const QString kNotFound = QStringLiteral("## ⚠️ Ollama Not Found\n\nOllama is not installed.");
// The test of failures appends the server's own status to this text.
const QString kNotRunning = QStringLiteral("## ⚠️ Ollama Not Running\n\nPlease start Ollama "
                                           "manually:\n\n```bash\nollama serve\n```\n\n"
                                           "Or restart the app to auto-detect when it's running.");

class TypedQuestions : public ::testing::Test {
protected:
  // The server address is set before the app is built, so whatever the app asks for while starting
  // already goes to the fake.
  void SetUp() override {
    fake_.setModelNames({kModel});
    fake_.setResponder([this](const GenerateCall& call) {
      // The server calls this while the test thread may be reading the prompts, hence the lock.
      std::lock_guard lock(mutex_);
      prompts_.push_back(call.prompt);
      // A typed question carries no screenshot, even when it follows up on one.
      EXPECT_TRUE(call.images.empty());
      // The suffix "\n\nText to analyze:\n" takes 19 of these 40 bytes, leaving 21 of the prompt
      // itself. A follow-up therefore echoes "the previous context." and a plain prompt "es not
      // stop abruptly.". The answer tells the two kinds apart but not two questions, which is why
      // tests also compare lastPrompt.
      return "Answer to: " + call.prompt.substr(call.prompt.size() - 40);
    });
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 10s});
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"" + kModel + "\"");
  }

  // The order matters: request tasks can still queue calls for the window, so they finish and the
  // queue is drained before the app is destroyed. The server options are reset last, for the next
  // test.
  void TearDown() override {
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    DrainQueuedCalls();
    running_.reset();
    app::setModelServerOptions({});
  }

  // Types the question into the entry and presses Send, as the user does.
  void ask(const QString& question) {
    auto* entry = running_->window()->findChild<QPlainTextEdit*>("aiEntry");
    auto* send = running_->window()->findChild<QPushButton*>("sendBtn");
    ASSERT_TRUE(entry && send);
    QTest::keyClicks(entry, question);
    QTest::mouseClick(send, Qt::LeftButton);
  }

  // Compares the whole panel as plain text, since it holds rendered Markdown and not the source. A
  // partial answer or extra text does not match, and the result is false once the timeout passes.
  bool waitForPanel(const QString& markdown, std::chrono::milliseconds timeout = 15s) {
    const QString wanted = RenderedPlainText(markdown);
    return WaitUntil([&] { return OutputPlainText() == wanted; }, timeout);
  }

  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  std::string lastPrompt() {
    std::lock_guard lock(mutex_);
    return prompts_.empty() ? std::string() : prompts_.back();
  }
  // Must cut the same 40 bytes as the responder in SetUp, from the prompt with its suffix.
  static std::string answerFor(const std::string& prompt) {
    return "Answer to: " + sentPrompt(prompt).substr(sentPrompt(prompt).size() - 40);
  }

  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;
  std::mutex mutex_;
  std::vector<std::string> prompts_;
};

TEST_F(TypedQuestions, FollowsUpOnTheLastAnalysisUntilOutputIsCleared) {
  const std::string question = "Why is it O(n log n)?";
  // Stands in for an analysis: a non-empty context is what selects the follow-up prompt.
  app::state().write(&app::SharedFields::currentContext, kCaptureContext);
  ask(QString::fromStdString(question));
  // Checked without waiting, so the thinking text has to be in place by the time the click
  // returns.
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(thinkingText(question)));
  const std::string followUp = followUpPrompt(kCaptureContext, question);
  ASSERT_TRUE(waitForPanel(answerText(question, answerFor(followUp))));
  EXPECT_EQ(lastPrompt(), sentPrompt(followUp));
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), answerFor(followUp));
  EXPECT_EQ(app::state().read(&app::SharedFields::currentContext), kCaptureContext)
      << "a question never replaces the context of the analysis";

  // Clearing the output also drops the context, so the same question now goes out as a plain
  // prompt.
  FindMenuAction(running_->window(), "Settings", "Clear Output")->trigger();
  ask(QString::fromStdString(question));
  ASSERT_TRUE(waitForPanel(answerText(question, answerFor(plainPrompt(question)))));
  EXPECT_EQ(lastPrompt(), sentPrompt(plainPrompt(question)));
  // One generation per question, with no retry or duplicate.
  EXPECT_EQ(prompts().size(), 2U);
}

TEST_F(TypedQuestions, QuestionsAreSentExactlyAsTyped) {
  // Quotes and a code fence in the context would expose any escaping on the way to the prompt.
  const std::string context = "He said \"stop\"\n\n```c\nint main() {}\n```";
  // In order: blanks only, which still count as a question; quotes and backslashes; line breaks
  // with Markdown and HTML; multi-byte characters; and 6004 characters, which must not be cut.
  const std::vector<std::string> questions = {
      "   ",
      "What does \"it\" mean? Say \\\"x\\\"",
      "line one\nline two\n\n# heading *bold* `code` <b>tag</b> &amp;",
      "emoji 🐍🟨⚙️ and ünïcödé",
      std::string(6000, 'q') + " end",
  };
  for (const bool withContext : {false, true}) {
    // An empty context means none, so the first round expects plain prompts and the second
    // follow-ups.
    app::state().write(&app::SharedFields::currentContext, withContext ? context : "");
    for (const std::string& question : questions) {
      const std::string prompt =
          withContext ? followUpPrompt(context, question) : plainPrompt(question);
      // Called directly instead of through the entry, so each string arrives in one piece, line
      // breaks included.
      app::processAIQuery(question);
      // The next question would supersede one still running, so each answer is awaited before the
      // loop goes on.
      ASSERT_TRUE(waitForPanel(answerText(question, answerFor(prompt))));
      // The failure message shows only the first 60 bytes, which keeps the long question out of
      // the log.
      EXPECT_EQ(lastPrompt(), sentPrompt(prompt)) << question.substr(0, 60);
    }
  }
}

TEST_F(TypedQuestions, AnEmptyQuestionDoesNothing) {
  const QString before = OutputPlainText();
  app::processAIQuery("");
  // A request started by mistake would have reached the server and the panel by the end of this
  // wait and the drain after it.
  EXPECT_TRUE(app::waitForRequestTasks(10s));
  DrainQueuedCalls();
  EXPECT_EQ(OutputPlainText(), before);
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);
}

TEST_F(TypedQuestions, FailuresReplaceTheThinkingTextAndKeepTheLastAnswer) {
  // One way to fail: arrange sets it up, shown is the complete panel text as Markdown, and
  // generateRequests tells whether the question got as far as a generation.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString shown;
    std::size_t generateRequests;
  };
  // Lives outside the cases so that the PATH set by an arrange function outlasts that call and
  // holds until the loop resets it.
  std::optional<testing_support::ScopedEnv> path;
  // The message inside this body has to reach the user, escaped, as part of the error text.
  const std::string notFoundBody =
      R"({"error":"model \"mistral:7b\" not found, try pulling it first"})";
  const std::string shownAddress = formatting::escapeMarkdown(fake_.baseUrl());
  const std::vector<Case> cases = {
      {"not installed and no server",
       [this, &path] {
         // Both halves are needed: with the command missing but the server answering, the question
         // would simply be sent.
         path.emplace("PATH", "/nonexistent");
         fake_.setCannedAnswer("/api/tags", CannedAnswer{.status = 500, .body = "{}"});
       },
       kNotFound, 0},
      {"not running",
       [this] { fake_.setCannedAnswer("/api/tags", CannedAnswer{.status = 500, .body = "{}"}); },
       kNotRunning + QString::fromStdString("\n\nThe server at " + shownAddress +
                                            " answered its model list with status 500."),
       0},
      {"request failed",
       [this, notFoundBody] {
         // The model list still answers normally here, so the question goes out and one generation
         // is counted.
         fake_.setCannedAnswer("/api/generate", CannedAnswer{.status = 404, .body = notFoundBody});
       },
       QString::fromStdString(
           "## ❌ Error\n\nOllama API error (status 404): \"" +
           formatting::escapeMarkdown("model \"mistral:7b\" not found, try pulling it first") +
           "\"\n\nThe model **" + formatting::escapeMarkdown(kModel) +
           "** is not installed on the server at " + shownAddress +
           ". Install it there with:\n\n```bash\nollama pull " + kModel + "\n```"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that a failed question must leave untouched.
    app::state().write(&app::SharedFields::lastAIResponse, std::string("earlier answer"));
    // Makes the count below belong to this case alone.
    fake_.clearRequests();
    c.arrange();
    ask("Is anyone there?");
    EXPECT_TRUE(waitForPanel(c.shown));
    ASSERT_TRUE(app::waitForRequestTasks(15s));
    DrainQueuedCalls();
    // Compared again after the tasks and queued calls are done, because the first match would not
    // notice text added later.
    EXPECT_EQ(OutputPlainText(), RenderedPlainText(c.shown)) << "nothing follows the failure";
    EXPECT_EQ(fake_.requestCount("/api/generate"), c.generateRequests);
    EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "earlier answer");
    // Undoes the arrangement before the next case; the last case, for one, needs a model list that
    // answers.
    path.reset();
    fake_.setCannedAnswer("/api/tags", std::nullopt);
    fake_.setCannedAnswer("/api/generate", std::nullopt);
  }
}

// A server that answers is used where no `ollama` command is installed (Ollama in a container or
// on another machine).
TEST_F(TypedQuestions, AServerThatAnswersIsUsedWithoutAnOllamaCommand) {
  // Stays in force to the end of the test, covering the background request as well.
  const ScopedEnv path("PATH", "/nonexistent");
  const std::string question = "Is anyone there?";
  ask(QString::fromStdString(question));
  EXPECT_TRUE(waitForPanel(answerText(question, answerFor(plainPrompt(question)))));
  EXPECT_EQ(fake_.requestCount("/api/generate"), 1U);
}

// The model list is asked once per question: the check that says why a server cannot be used
// also tells the client it answers.
TEST_F(TypedQuestions, AQuestionAsksForTheModelListOnceBeforeItGoes) {
  // Drops whatever the app requested while starting, so the paths below come from the question
  // alone.
  fake_.clearRequests();
  const std::string question = "Once?";
  ask(QString::fromStdString(question));
  ASSERT_TRUE(waitForPanel(answerText(question, answerFor(plainPrompt(question)))));
  std::vector<std::string> paths;
  for (const auto& request : fake_.requests()) {
    paths.push_back(request.path);
  }
  // Compares order and number together: a second model list request would fail this as surely as a
  // missing one.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/tags", "/api/generate"}));
}

TEST_F(TypedQuestions, TheNewestQuestionOwnsThePanelAndTheContext) {
  fake_.setResponder([](const GenerateCall&) { return std::string("the slow answer"); });
  // Long enough for the second question to be asked while the first is still being answered.
  fake_.setDelay(1500ms);
  ask("slow one");
  ASSERT_TRUE(fake_.waitForRequests(2)); // its probe and its generation
  ASSERT_TRUE(WaitUntil([&] { return fake_.activeRequests() == 1; }, 5s)); // being answered
  // Changed only once the slow request is in progress, so the quick settings are there for the
  // second question.
  fake_.setDelay(0ms);
  fake_.setResponder([](const GenerateCall&) { return std::string("the quick answer"); });
  ask("quick one");
  // The slow question is superseded: its connection closes and its late answer shows nowhere.
  EXPECT_TRUE(waitForPanel(answerText("quick one", "the quick answer")));
  // Shows that the superseded request was really dropped, not just ignored when its answer came.
  EXPECT_TRUE(fake_.waitForClientDisconnects(1));
  ASSERT_TRUE(app::waitForRequestTasks(15s));
  DrainQueuedCalls();
  // Repeated after both tasks have ended, when a late answer from the first question would have
  // replaced the quick one.
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(answerText("quick one", "the quick answer")));
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "the quick answer");
}

} // namespace
