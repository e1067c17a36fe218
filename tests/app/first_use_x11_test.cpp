// A new user's first minutes on the shipped program, driven as they drive it (keys typed into the
// window, controls pressed by the names a screen reader reads): a chosen model kept, a whole
// remembered conversation on screen, failures that say where and why and keep the question, and
// typing that goes to the question box.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/atspi_driver.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs the shipped program as its own process against a fake model server held by the fixture.
// Input goes in as xdotool keys and AT-SPI presses, and what the user would see is read back
// through the accessibility tree by process id. The server numbers its replies from a counter
// shared under a mutex, so a test can tell one answer from the next. SetUp prepares only the
// server; a test calls start() before it uses the helpers, which rely on the window and process id
// stored there.
const QString kQuestionBox = "Ask AI anything...";

class FirstUse : public ::testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    RunAtspiDriver({"pids", "warm-up"});
    // Neither name is "llava:latest", so a test that saves that one starts with a model the server
    // does not list.
    fake_.setModelNames({"llava:7b", "llama3.2:3b"});
    // The count rises before the text is built, so the first reply reads "Answer number 1.". The
    // lock pairs with the one in answers(), which a test may call while a reply is being made.
    fake_.setResponder([this](const GenerateCall&) {
      std::lock_guard lock(mutex_);
      ++answers_;
      return "Answer number " + std::to_string(answers_) + ".";
    });
  }

  // `preferences`: members after the server's address in preferences.json.
  void start(const std::string& model = "llava:7b", const std::string& preferences = "",
             bool withFakeOllamaCommand = true) {
    // The model goes into the JSON as it is, without escaping, so it must hold no quote or
    // backslash.
    program_.writeSettings(R"({"setup_completed": true, "selected_model": ")" + model + "\"}");
    QDir(program_.home()).mkpath(".tarnwhistle");
    // `preferences` follows the closing quote of the address, so unless empty it must begin with a
    // comma: `, "remember_conversation": true` gives a second member of the same object.
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + server_ + "\"" + preferences + "}");
    if (withFakeOllamaCommand) {
      WriteFakeOllama(program_.toolDirectory());
    }
    program_.start();
    // Read before the setup screen is handled, because pressControl() finds the program by this
    // id.
    pid_ = program_.processId();
    if (!withFakeOllamaCommand) {
      // Without `ollama` here the setup screen comes first; the user skips it.
      ASSERT_TRUE(program_.waitForWindow("Tarnwhistle - Setup"));
      // Repeated until it succeeds, since the window can be up before its button can be pressed.
      ASSERT_TRUE(WaitUntil([&] { return pressControl("Skip & Start"); }));
    }
    window_ = program_.waitForWindow("Tarnwhistle").value_or(QString());
    ASSERT_FALSE(window_.isEmpty()) << program_.standardError().toStdString();
  }
  // A control of this role whose name passes `wanted`, once there is one.
  bool shows(const QString& role, const std::function<bool(const QString&)>& wanted,
             std::chrono::milliseconds timeout = 20s) {
    // The tree is read afresh on each try, so a control that appears or is renamed later still
    // counts.
    return WaitUntil(
        [&] {
          for (const Control& each : controlsOf(pid_)) {
            if (each.role == role && wanted(each.name)) {
              return true;
            }
          }
          return false;
        },
        timeout);
  }

  void press(const QStringList& keys) {
    // xdotool sends keys to whichever window is active, so ours is activated first and --sync
    // waits until that has happened.
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
  }
  void type(const QString& text) {
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", {"type", "--delay", "30", text});
  }
  bool pressControl(const QString& name, const QString& role = "push button") {
    // Starts as a failure, so a press counts only when the driver reports 0.
    int status = -1;
    RunAtspiDriver({"press", QString::number(pid_), name, role}, &status);
    return status == 0;
  }
  void ask(const QString& question) {
    // Taken before anything is sent: with one answer so far, the question must bring the count to
    // 2 and show "Answer number 2". Nothing is clicked, so the question box must already have the
    // focus.
    const int before = answers();
    type(question);
    press({"ctrl+Return"});
    ASSERT_TRUE(WaitUntil([&] { return answers() == before + 1; }, 30s)) << question.toStdString();
    // The count rises when the server makes the reply, which is before the program shows it, so
    // the panel is waited for separately.
    ASSERT_TRUE(panelContains("Answer number " + QString::number(before + 1)));
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  QString panel() {
    // Takes the label with whatever text it has now. For text still on its way use
    // panelContains(), which looks for a label already holding it.
    const auto output = control(pid_, "label", "Output", {}, 5s);
    return output ? output->text : QString();
  }
  bool panelContains(const QString& part) {
    return control(pid_, "label", "Output", [&](const Control& c) { return c.text.contains(part); })
        .has_value();
  }
  QString questionBox() {
    const auto box = control(pid_, "text", kQuestionBox, {}, 5s);
    return box ? box->text : QString("(no question box)");
  }
  bool labelStartsWith(const QString& prefix) {
    return shows("label", [&](const QString& name) { return name.startsWith(prefix); });
  }
  QString labels() {
    QStringList names;
    for (const Control& each : controlsOf(pid_)) {
      if (each.role == "label") {
        names << each.name;
      }
    }
    return names.join(" | ");
  }
  bool questionBoxHasFocus() {
    return control(
               pid_, "text", kQuestionBox, [](const Control& c) { return c.focused; }, 10s)
        .has_value();
  }
  std::string focusedName() {
    for (const Control& each : controlsOf(pid_)) {
      if (each.focused) {
        return (each.role + ": " + each.name).toStdString();
      }
    }
    return "nothing";
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  // Order matters here: server_ is initialised from fake_, so fake_ comes first. Members are
  // destroyed in reverse, so the server also outlives program_.
  FakeOllama fake_;
  std::string server_ = fake_.baseUrl();
  RealProgram program_;
  QString window_;
  qint64 pid_ = 0;
  std::mutex mutex_;
  int answers_ = 0;
};

TEST_F(FirstUse, ADefaultNamedModelPickedInSelectModelIsKeptAtTheNextStart) {
  start("llava:latest");
  // Nobody chose "llava:latest": the start picks the best model the server has.
  ASSERT_TRUE(labelStartsWith("Model: llava:7b"))
      << "auto-detection; labels: " << labels().toStdString();

  ASSERT_TRUE(pressControl("Select Model", "menu item"));
  ASSERT_TRUE(program_.waitForWindow("Select AI Model"));
  press({"Down"}); // the selector holds the focus: the next entry, "llama3.2:3b"
  ASSERT_TRUE(program_.waitForWindow("Text Model Selected"));
  press({"Return"});
  // A timeout of 0 looks just once, so the outer wait polls until the window is gone.
  ASSERT_TRUE(WaitUntil([&] { return !program_.waitForWindow("Text Model Selected", 0); }));
  press({"Escape"}); // closing the selection saves the model
  ASSERT_TRUE(WaitUntil([&] { return !program_.waitForWindow("Select AI Model", 0); }));
  press({"ctrl+q"});
  // The file is read only after the program has exited, so no later save can change it.
  ASSERT_EQ(program_.waitForExit(10000), 0);
  const QJsonObject settings =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadFileOrEmpty(
                                  (program_.home() + "/.tarnwhistle/config.json").toStdString())))
          .object();
  EXPECT_EQ(settings["selected_model"].toString(), "llama3.2:3b");
  EXPECT_EQ(settings.size(), 7) << "config.json keeps its keys";

  // Counted between the two runs, so any list request made by the second one shows as a
  // difference.
  const std::size_t listsBefore = fake_.requestCount("/api/tags");
  program_.writeSettings(ReadFileOrEmpty(
      (program_.home() + "/.tarnwhistle/config.json").toStdString())); // as it was saved
  // Started directly, because start() would write its own model over the saved one. The window and
  // process id must then be renewed by hand for the helpers.
  program_.start();
  window_ = program_.waitForWindow("Tarnwhistle").value_or(QString());
  ASSERT_FALSE(window_.isEmpty());
  pid_ = program_.processId();
  ASSERT_TRUE(labelStartsWith("Model: llama3.2:3b"));
  // Auto-detection, had it run, would have asked for the list and picked llava:7b by now.
  WaitUntil([] { return false; }, 4s);
  // The wait above can't succeed, so it lasts its full four seconds and gives a late request time
  // to arrive.
  EXPECT_EQ(fake_.requestCount("/api/tags"), listsBefore) << "no auto-detection";
  EXPECT_TRUE(shows("label",
                    [](const QString& name) {
                      return name.startsWith("Model: llama3.2:3b") && name.endsWith("Mode: OCR");
                    }))
      << "the chosen model stays: " << labels().toStdString();
}

TEST_F(FirstUse, TypingGoesToTheQuestionBoxAtStartAfterAnswersNewConversationAndClear) {
  start("llava:7b", R"(, "remember_conversation": true)");
  EXPECT_TRUE(questionBoxHasFocus()) << "at start the focus is on " << focusedName();
  // Typed straight away, without a click first.
  type("hello there");
  EXPECT_EQ(questionBox(), "hello there");

  // Sent from the Send button itself, which takes the focus with the key press.
  press({"Tab"});
  // Confirms the focus has left the box; otherwise the check after the answer would prove nothing.
  ASSERT_FALSE(questionBoxHasFocus());
  press({"Tab"}); // past New Conversation, on Send
  press({"space"});
  ASSERT_TRUE(WaitUntil([&] { return answers() == 1; }, 30s));
  ASSERT_TRUE(panelContains("Answer number 1"));
  EXPECT_TRUE(questionBoxHasFocus()) << "after the answer the focus is on " << focusedName();

  // Moves the focus off the box first, so that Ctrl+N has to bring it back.
  press({"Tab"});
  press({"ctrl+n"});
  EXPECT_TRUE(questionBoxHasFocus()) << "after Ctrl+N the focus is on " << focusedName();

  press({"Tab"});
  ASSERT_TRUE(pressControl("Clear Output", "menu item"));
  EXPECT_TRUE(questionBoxHasFocus()) << "after Clear Output the focus is on " << focusedName();

  // Every key the window answers to is listed, in a view without a text cursor.
  press({"F1"});
  ASSERT_TRUE(program_.waitForWindow("Keyboard Shortcuts"));
  std::optional<Control> list;
  ASSERT_TRUE(WaitUntil([&] {
    for (const Control& each : controlsOf(pid_)) {
      if (each.text.contains("Keyboard Shortcuts:")) {
        // Copied out, so the checks below read the text and the focusable flag from the same
        // moment.
        list = each;
        return true;
      }
    }
    return false;
  }));
  for (const QString line : {"Ctrl+H  History", "Ctrl+N  New Conversation", "Ctrl+Return  Send",
                             "Escape  Stop", "Ctrl+Shift+S  Save Answer", "F1  Help"}) {
    EXPECT_TRUE(list->text.contains(line))
        << line.toStdString() << " in " << list->text.toStdString();
  }
  EXPECT_FALSE(list->focusable) << "read, not edited: no text cursor";
  // Close must hold the focus for the Return below to shut the window.
  EXPECT_TRUE(control(pid_, "push button", "Close", [](const Control& c) { return c.focused; }));
  press({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return !program_.waitForWindow("Keyboard Shortcuts", 0); }));
}

TEST_F(FirstUse, ARememberedConversationShowsEveryTurnAndOpensWhole) {
  start("llava:7b", R"(, "remember_conversation": true)");
  ask("first question");
  ask("second question");
  ask("third question");
  const QString thread = panel();
  std::vector<qsizetype> places;
  for (const QString part : {"first question", "Answer number 1", "second question",
                             "Answer number 2", "third question", "Answer number 3"}) {
    places.push_back(thread.indexOf(part));
    // Needed beside the order check: a missing first part gives -1, which would still sort before
    // the rest.
    EXPECT_GE(places.back(), 0) << part.toStdString() << " in " << thread.toStdString();
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end())) << thread.toStdString();

  ASSERT_TRUE(pressControl("New Conversation"));
  ASSERT_TRUE(control(pid_, "label", "Output", [](const Control& c) {
    return !c.text.contains("first question");
  })) << "New Conversation clears the thread";

  // The conversation opened from History stays on screen under the next question.
  press({"ctrl+h"});
  ASSERT_TRUE(program_.waitForWindow("History"));
  ASSERT_TRUE(
      shows("list item", [](const QString& name) { return name.contains("first question"); }));
  ASSERT_TRUE(pressControl("Open"));
  ASSERT_TRUE(panelContains("third question"));
  // The next question is typed without a click, so History must be gone first.
  ASSERT_TRUE(WaitUntil([&] { return !program_.waitForWindow("History", 0); }));
  // Three answers were given before, so this one waits for "Answer number 4".
  ask("fourth question");
  const QString opened = panel();
  for (const QString part : {"first question", "Answer number 3", "fourth question"}) {
    EXPECT_TRUE(opened.contains(part)) << part.toStdString() << " in " << opened.toStdString();
  }
  EXPECT_LT(opened.indexOf("Answer number 3"), opened.indexOf("fourth question"));
}

TEST_F(FirstUse, AFailedQuestionComesBackWithTheServersWordsAndRetrySendsItAgain) {
  start();
  // The canned reply takes the place of the responder, so the answer count stays at 0 and ask()
  // can't be used here.
  fake_.setCannedAnswer("/api/generate",
                        CannedAnswer{500, R"({"error":"model runner has unexpectedly stopped"})"});
  type("why is the sky blue");
  press({"ctrl+Return"});
  ASSERT_TRUE(panelContains("\"model runner has unexpectedly stopped\"")) << panel().toStdString();
  // The raw body also holds the quoted message, so the check above would pass on it; this one
  // tells the two apart.
  EXPECT_FALSE(panel().contains("{\"error\"")) << "not the JSON around it";
  EXPECT_EQ(questionBox(), "why is the sky blue") << "the question is kept";
  EXPECT_TRUE(questionBoxHasFocus());

  // Removes the canned reply, so the responder answers again, starting from number 1.
  fake_.setCannedAnswer("/api/generate", std::nullopt);
  ASSERT_TRUE(pressControl("Retry"));
  ASSERT_TRUE(WaitUntil([&] { return answers() == 1; }, 30s));
  EXPECT_TRUE(panelContains("Answer number 1"));
  // The failed request and the one from Retry: the program sent nothing more by itself.
  EXPECT_EQ(fake_.requestCount("/api/generate"), 2u);
  EXPECT_EQ(questionBox(), "") << "sent again, as Send would";
  // Tests `showing`, since a hidden button may still be in the tree.
  EXPECT_FALSE(control(
      pid_, "push button", "Retry", [](const Control& c) { return c.showing; }, 1s))
      << "an answer offers no Retry";
}

TEST_F(FirstUse, AnAddressTheUserSetThatNothingAnswersIsNamedWhateverIsInstalled) {
  ClosedPort closed;
  struct Case {
    const char* name;
    bool fromEnvironment;
  };
  for (const Case& c : {Case{"saved address", false}, Case{"OLLAMA_HOST", true}}) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so the variable is set before the program starts and is undone at the
    // round's end.
    std::optional<ScopedEnv> host;
    if (c.fromEnvironment) {
      host.emplace("OLLAMA_HOST", closed.baseUrl());
    } else {
      // start() writes this into preferences.json. In the other case the saved address stays the
      // working server's, so only OLLAMA_HOST can lead to the closed port.
      server_ = closed.baseUrl();
    }
    // No `ollama` command here: that must not turn the address into "not installed".
    start("llava:7b", "", /*withFakeOllamaCommand=*/false);
    type("is anyone there");
    press({"ctrl+Return"});
    const QString said = "Nothing answered at " + QString::fromStdString(closed.baseUrl());
    EXPECT_TRUE(panelContains(said)) << panel().toStdString();
    // The message must also name the place where the address was set, which differs between the
    // two cases.
    EXPECT_TRUE(panelContains(c.fromEnvironment ? "OLLAMA_HOST" : "Model Server"));
    EXPECT_FALSE(panel().contains("not installed")) << panel().toStdString();
    EXPECT_EQ(questionBox(), "is anyone there");
    EXPECT_TRUE(control(pid_, "push button", "Retry", [](const Control& c) { return c.showing; }));
    press({"ctrl+q"});
    // The same program_ is started again in the next round, so this run has to end first.
    EXPECT_EQ(program_.waitForExit(10000), 0);
    // Puts back the working address, which the OLLAMA_HOST round needs as its saved one.
    server_ = fake_.baseUrl();
  }
}

} // namespace
