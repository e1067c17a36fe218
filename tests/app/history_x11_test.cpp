// Every answer kept, driven on the real program by the texts users see: a capture and a
// follow-up found again after a restart, searched, exported and deleted; nothing kept with
// "Keep History" off or in Privacy Mode.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_helpers.h"
#include "support/atspi_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// One accessible object as the driver's dump reports it; a member missing from the JSON becomes an
// empty string or false.
struct Control {
  QString role;
  QString name;
  bool showing = false;
};

std::vector<Control> controlsOf(qint64 pid) {
  std::vector<Control> controls;
  for (const QString& line : RunAtspiDriver({"dump", QString::number(pid)}).split(u'\n')) {
    // The dump has one JSON object per line. A blank line or one that is not JSON parses to an
    // empty object and is skipped.
    const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
    if (!object.isEmpty()) {
      controls.push_back(
          {object["role"].toString(), object["name"].toString(), object["showing"].toBool()});
    }
  }
  return controls;
}

// True once a control of this role shows a name containing `part`.
bool shows(qint64 pid, const QString& role, const QString& part) {
  // Takes a fresh dump on each try, because the list changes while the program works. Gives up
  // after 20 seconds and returns false.
  return WaitUntil(
      [&] {
        for (const Control& each : controlsOf(pid)) {
          if (each.role == role && each.name.contains(part) && each.showing) {
            return true;
          }
        }
        return false;
      },
      20s);
}

// Rows of a table in the program's history file, read beside the program as a backup tool would.
int rowCount(const QString& home, const QString& table) {
  const QString file = home + "/.tarnwhistle/history.sqlite3";
  if (!QFile::exists(file)) {
    return 0;
  }
  // Stays at -1 if the file exists but cannot be opened or queried. A failed read therefore never
  // passes for an empty table, while a missing file counts as 0 rows above.
  int count = -1;
  {
    // The inner block destroys the query and the database handle before removeDatabase(), which
    // needs the connection to be out of use. Removing it lets the next call use the name "reader"
    // again.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
    db.setDatabaseName(file);
    if (db.open()) {
      QSqlQuery query(db);
      if (query.exec("SELECT count(*) FROM " + table) && query.next()) {
        count = query.value(0).toInt();
      }
    }
  }
  QSqlDatabase::removeDatabase("reader");
  return count;
}

// Runs the real program against a fake model server. The responder counts and records requests
// under mutex_, and the tests use that count to know when the program has received its turn. The
// tests call start() themselves, because some need other settings or files in place first.
class History : public ::testing::Test {
protected:
  void SetUp() override {
    // Wakes the accessibility bus before the program starts, since a program registers only with a
    // bus that is already running.
    RunAtspiDriver({"pids", "warm-up"});
    fake_.setModelNames({"llava:7b"});
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      ++answers_;
      // The first answer since answers_ was 0 is the zebra text and each later one the giraffe
      // text, so a search or export can tell the capture's turn from a follow-up's.
      return answers_ == 1 ? std::string("## Screen of zebras\n\nA terminal.")
                           : std::string("Giraffes eat leaves.");
    });
  }

  void start(const std::string& settings = "", const std::string& preferences = "",
             const QString& title = "Tarnwhistle") {
    // Both arguments are spliced into an unfinished JSON object, so a non-empty one must begin
    // with a comma. For example, `, "keep_history": false` gives {"model_server": "...",
    // "keep_history": false}. A second call in one test rewrites both files but keeps the same
    // home, so history from the first run is still there.
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "llava:7b")" + settings +
                           "}");
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + fake_.baseUrl() + "\"" + preferences + "}");
    WriteFakeOllama(program_.toolDirectory());
    program_.start();
    window_ = program_.waitForWindow(title).value_or(QString());
    ASSERT_FALSE(window_.isEmpty()) << program_.standardError().toStdString();
  }

  void press(const QStringList& keys) {
    // Brings the main window forward and waits for it, so the keys do not land in another window.
    // type() has no such step: its text goes to whatever holds the focus, such as the search field
    // of the History window.
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
  }
  void type(const QString& text) { RunTool("xdotool", {"type", "--delay", "40", text}); }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  // A capture (Ctrl+T), then a typed question about it.
  void captureAndAsk() {
    // answers_ must be 0 here, because the waits below look for exactly 1 and then exactly 2.
    press({"ctrl+t"});
    ASSERT_TRUE(WaitUntil([&] { return answers() == 1; }, 60s));
    const auto geometry = program_.windowSize(window_);
    ASSERT_TRUE(geometry);
    // Clicks 24 pixels above the window's lower edge, where the question box is, to give it the
    // focus. In a window 600 pixels high that is y = 576.
    RunTool("xdotool", {"mousemove", "--window", window_, "100",
                        QString::number(geometry->second - 24), "click", "1"});
    type("what eats leaves");
    press({"ctrl+Return"});
    ASSERT_TRUE(WaitUntil([&] { return answers() == 2; }, 30s));
  }
  void quit() {
    press({"ctrl+q"});
    EXPECT_EQ(program_.waitForExit(10000), 0);
  }
  bool pressButton(const QString& name) {
    // Starts as a failure, so the button counts as pressed only if the driver reports exit status
    // 0.
    int status = -1;
    RunAtspiDriver({"press", QString::number(program_.processId()), name}, &status);
    return status == 0;
  }

  // Makes Qt offer its accessibility tree without a screen reader present. Declared before
  // program_, so the variable is set before the program object exists and restored after it is
  // gone.
  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  FakeOllama fake_;
  RealProgram program_;
  QString window_;
  std::vector<GenerateCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::mutex mutex_;
  int answers_ = 0;
  std::vector<GenerateCall> calls_;
};

TEST_F(History, ACaptureAndItsFollowUpAreFoundAfterARestartSearchedExportedAndDeleted) {
  start();
  captureAndAsk();
  quit();
  EXPECT_EQ(rowCount(program_.home(), "conversations"), 1);
  // The capture and the follow-up are two turns of one conversation, which has one image.
  EXPECT_EQ(rowCount(program_.home(), "turns"), 2);
  EXPECT_TRUE(QDir(program_.home() + "/.tarnwhistle/captures").entryList({"*.png"}).size() == 1);

  start();
  press({"ctrl+h"});
  ASSERT_TRUE(program_.waitForWindow("History").has_value());
  // Read after the restart, since the second run is a new process with another id.
  const qint64 pid = program_.processId();
  EXPECT_TRUE(shows(pid, "list item", "Screen of zebras"));
  EXPECT_TRUE(shows(pid, "list item", "llava:7b"));

  type("giraf");
  EXPECT_TRUE(shows(pid, "list item", "Screen of zebras")) << "a word of the follow-up's answer";
  // Adds to what is already typed: "giraf" becomes "giraffesx", which matches nothing. The
  // BackSpace below leaves "giraffes", which matches again.
  type("fesx");
  EXPECT_TRUE(shows(pid, "label", "No conversation matches."));
  press({"BackSpace"});
  ASSERT_TRUE(shows(pid, "list item", "Screen of zebras"));

  ASSERT_TRUE(pressButton("Export as Markdown..."));
  ASSERT_TRUE(program_.waitForWindow("Save As").has_value());
  RunTool("xdotool", {"key", "Return"});
  const std::string exported = (program_.workingDirectory() + "/conversation.md").toStdString();
  // Waits for content, not for the file to exist, as the program is still running and may not have
  // written it yet.
  ASSERT_TRUE(WaitUntil([&] { return !ReadFileOrEmpty(exported).empty(); }, 10s));
  const std::string markdown = ReadFileOrEmpty(exported);
  EXPECT_NE(markdown.find("## Screen of zebras"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("**Question:** what eats leaves"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Giraffes eat leaves."), std::string::npos) << markdown;

  // The search text is still in place, so an emptied list shows the same "No conversation
  // matches." label as a failed search.
  ASSERT_TRUE(pressButton("Delete"));
  EXPECT_TRUE(shows(pid, "label", "No conversation matches."));
  EXPECT_TRUE(WaitUntil([&] { return rowCount(program_.home(), "turns") == 0; }, 10s));
  EXPECT_TRUE(QDir(program_.home() + "/.tarnwhistle/captures").entryList({"*.png"}).isEmpty());
}

TEST_F(History, NothingIsKeptWithKeepHistoryOffOrInPrivacyMode) {
  struct Case {
    const char* name;
    std::string settings;
    std::string preferences;
    QString title;
  };
  // The main window has the title "Terminal" in Privacy Mode, so start() must be told which title
  // to wait for.
  for (const Case& c : {Case{"Keep History off", "", R"(, "keep_history": false)", "Tarnwhistle"},
                        Case{"Privacy Mode", R"(, "privacy_mode": true)", "", "Terminal"}}) {
    SCOPED_TRACE(c.name);
    // The count carries over from the previous case, and captureAndAsk() needs it to begin at 0.
    // No program is running at this point.
    answers_ = 0;
    start(c.settings, c.preferences, c.title);
    captureAndAsk();
    quit();
    // Holds both when no history file was made and when its table is empty; an unreadable file
    // would give -1.
    EXPECT_EQ(rowCount(program_.home(), "turns"), 0);
    EXPECT_TRUE(QDir(program_.home() + "/.tarnwhistle/captures").entryList({"*.png"}).isEmpty());
  }
}

TEST_F(History, AFileThatIsNotAHistorySaysWhyInOneLineAndStaysAsItWas) {
  QDir(program_.home()).mkpath(".tarnwhistle");
  const std::string file = (program_.home() + "/.tarnwhistle/history.sqlite3").toStdString();
  // Written before start(), so the program meets the file when it first opens its history.
  WriteFile(file, "notes\n");
  start();
  EXPECT_TRUE(program_.waitForOutput("History is off: " + QString::fromStdString(file) +
                                     " is not a history database\n"));
  press({"ctrl+h"});
  EXPECT_TRUE(shows(program_.processId(), "label", "is not a history database"));
  RunTool("xdotool", {"key", "Escape"});
  // Capturing and asking must go on working without a history, and must not replace the file
  // checked below.
  captureAndAsk();
  quit();
  EXPECT_EQ(ReadFileOrEmpty(file), "notes\n");
}

TEST_F(History, RememberingFollowUpsCarryTheWholeConversationWithTheCaptureImage) {
  start("", R"(, "remember_conversation": true)");
  captureAndAsk();
  // A second question: the capture, both answers and the first question go along.
  type("and zebras");
  press({"ctrl+Return"});
  ASSERT_TRUE(WaitUntil([&] { return answers() == 3; }, 30s));
  const auto sent = calls();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].chat) << "the capture itself is asked as before";
  ASSERT_EQ(sent[0].images.size(), 1u);
  const std::string capture = sent[0].images[0];
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(sent[i].chat);
    // Each earlier turn adds a question and an answer, and the new question comes last. The first
    // follow-up (i = 1) has 3 messages: capture, answer, question. The second (i = 2) has 5.
    ASSERT_EQ(sent[i].messages.size(), 2 * i + 1);
    EXPECT_EQ(sent[i].messages[0].role, "user");
    EXPECT_EQ(sent[i].messages[0].content, sent[0].prompt);
    ASSERT_EQ(sent[i].messages[0].images.size(), 1u);
    // Compared inside EXPECT_TRUE so that a failure does not print the whole image.
    EXPECT_TRUE(sent[i].messages[0].images[0] == capture) << "the capture's own image";
    EXPECT_EQ(sent[i].messages[1].role, "assistant");
    EXPECT_EQ(sent[i].messages[1].content, "## Screen of zebras\n\nA terminal.");
    EXPECT_EQ(sent[i].messages.back().content, i == 1 ? "what eats leaves" : "and zebras");
  }
  // Index 3 is the answer to the first follow-up, after the capture's prompt, its answer and the
  // first question.
  EXPECT_EQ(sent[2].messages[3].content, "Giraffes eat leaves.");

  // "New Conversation": the next question starts afresh, as a plain generation.
  ASSERT_TRUE(pressButton("New Conversation"));
  press({"ctrl+Return"}); // nothing typed: nothing sent
  type("fresh start");
  press({"ctrl+Return"});
  ASSERT_TRUE(WaitUntil([&] { return answers() == 4; }, 30s));
  EXPECT_FALSE(calls()[3].chat);
  // "zebras" occurs in the first answer and in the second question, so finding it here would mean
  // that the old conversation was carried along.
  EXPECT_EQ(calls()[3].prompt.find("zebras"), std::string::npos) << calls()[3].prompt;
  quit();
  EXPECT_EQ(rowCount(program_.home(), "conversations"), 2);
  // Three turns in the first conversation and one in the new. A blank question sent by the bare
  // Ctrl+Return would have made it more.
  EXPECT_EQ(rowCount(program_.home(), "turns"), 4);
}

} // namespace
