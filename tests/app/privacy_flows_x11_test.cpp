// What leaves the real program, and what it keeps, when the user's privacy choices meet a
// capture: a follow-up in OCR mode sends the recognised text and never the picture, a capture
// taken in Privacy Mode never reaches the history file through a later question, and Clear
// History forgets the remembered conversation. Driven over AT-SPI and xdotool against the Ollama
// double, with a word on the screen for tesseract to read.

#include <gtest/gtest.h>

#include <QDir>
#include <QFont>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "app_test_helpers.h"
#include "program_controls.h"
#include "program_helpers.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// On the screen in large letters; recognised, it is the private content to follow.
const std::string kWord = "periwinkle";

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Another program's window down the screen's left edge, clear of the program's (centred,
// 800x700 on 1920x1080), showing the word black on white, as tesseract reads best.
std::unique_ptr<QLabel> showWord() {
  auto card = std::make_unique<QLabel>(QString::fromStdString(kWord));
  card->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint);
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(44);
  card->setFont(font);
  card->setStyleSheet(QStringLiteral("background: white; color: black; padding: 30px;"));
  card->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Tall: on a screen otherwise black, tesseract finds no text in a small white patch.
  card->setGeometry(10, 10, 520, 1060);
  card->show();
  if (!QTest::qWaitForWindowExposed(card.get())) {
    return nullptr;
  }
  QTest::qWait(300);
  return card;
}

class PrivacyFlows : public ::testing::Test {
protected:
  void SetUp() override {
    // The accessibility bus starts on first use; a program only registers with a running one.
    RunAtspiDriver({"pids", "warm-up"});
    card_ = showWord();
    ASSERT_NE(card_, nullptr);
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      return "Answer number " + std::to_string(calls_.size()) + ".";
    });
  }

  // The program with `model` chosen and the only one the server has. Neither is the default a
  // start looks the server's models over for, so the mode stays the user's.
  void start(const std::string& model, const std::string& preferences = "") {
    fake_.setModelNames({model});
    program_.writeSettings(R"({"setup_completed": true, "selected_model": ")" + model + "\"}");
    WriteFile((program_.home() + "/.tarnwhistle/preferences.json").toStdString(),
              R"({"model_server": ")" + fake_.baseUrl() + "\"" + preferences + "}");
    WriteFakeOllama(program_.toolDirectory());
    program_.start();
    ASSERT_TRUE(findWindow("Tarnwhistle")) << program_.standardError().toStdString();
  }
  bool findWindow(const QString& title) {
    window_ = program_.waitForWindow(title).value_or(QString());
    return !window_.isEmpty();
  }

  QString pid() const { return QString::number(program_.processId()); }
  bool pressMenuItem(const QString& name) {
    int status = -1;
    RunAtspiDriver({"press", pid(), name, "menu item"}, &status);
    return status == 0;
  }
  bool outputShows(const QString& words) {
    return control(program_.processId(), "label", "Output",
                   [&](const Control& output) { return output.text.contains(words); })
        .has_value();
  }
  // What the answer panel shows now, for failure messages.
  std::string output() {
    const auto now = control(program_.processId(), "label", "Output", {}, 1s);
    return now ? now->text.toStdString() : std::string();
  }
  void press(const QStringList& keys) {
    RunTool("xdotool", {"windowactivate", "--sync", window_});
    RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "60"} + keys);
  }

  std::size_t answered() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  std::vector<GenerateCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The body of the last generation or chat request, as it arrived.
  std::string lastRequestBody() const {
    std::string body;
    for (const RecordedRequest& request : fake_.requests()) {
      if (request.path == "/api/generate" || request.path == "/api/chat") {
        body = request.body;
      }
    }
    return body;
  }

  // Full Screen (Ctrl+T), waiting for its answer.
  void capture() {
    const std::size_t before = answered();
    press({"ctrl+t"});
    ASSERT_TRUE(WaitUntil([&] { return answered() == before + 1; }, 90s)) << output();
  }
  // A question typed into the input, waiting for its answer.
  void ask(const QString& question) {
    const std::size_t before = answered();
    const auto geometry = program_.windowSize(window_);
    ASSERT_TRUE(geometry);
    RunTool("xdotool", {"mousemove", "--window", window_, "100",
                        QString::number(geometry->second - 24), "click", "1"});
    RunTool("xdotool", {"type", "--delay", "40", question});
    press({"ctrl+Return"});
    ASSERT_TRUE(WaitUntil([&] { return answered() == before + 1; }, 30s)) << output();
  }

  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  ScopedEnv noHost_{"OLLAMA_HOST", std::nullopt};
  std::unique_ptr<QLabel> card_;
  FakeOllama fake_;
  RealProgram program_;
  QString window_;
  std::mutex mutex_;
  std::vector<GenerateCall> calls_;
};

// Every byte the history keeps on disk: the database and whatever SQLite keeps beside it.
std::string historyBytes(const QString& home) {
  const QDir directory(home + "/.tarnwhistle");
  std::string bytes;
  for (const QString& name : directory.entryList({"history.sqlite3*"}, QDir::Files)) {
    bytes += ReadFileOrEmpty(directory.filePath(name).toStdString());
  }
  return bytes;
}

int keptTurns(const QString& home) {
  int count = -1;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
    db.setDatabaseName(home + "/.tarnwhistle/history.sqlite3");
    if (db.open()) {
      QSqlQuery query(db);
      if (query.exec("SELECT count(*) FROM turns") && query.next()) {
        count = query.value(0).toInt();
      }
    }
  }
  QSqlDatabase::removeDatabase("reader");
  return count;
}

// OCR mode switched on by hand for a model that could see the picture: the capture went out as
// its recognised text, and so does every follow-up.
TEST_F(PrivacyFlows, InOcrModeAFollowUpSendsTheRecognisedTextAndNeverThePicture) {
  start("llava:7b", R"(, "remember_conversation": true)");
  ASSERT_TRUE(pressMenuItem("Toggle OCR Mode"));
  ASSERT_TRUE(outputShows("OCR Mode ENABLED"));
  capture();
  ask("what does it say");

  const auto sent = calls();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].images.empty());
  ASSERT_TRUE(holds(sent[0].prompt, kWord)) << "tesseract did not read the word:\n"
                                            << sent[0].prompt;
  ASSERT_TRUE(sent[1].chat);
  const std::string followUp = lastRequestBody();
  EXPECT_FALSE(holds(followUp, R"("images":)")) << followUp.substr(0, 2000);
  EXPECT_TRUE(holds(followUp, kWord)) << followUp.substr(0, 2000);
}

// Privacy Mode on for the capture and off again for the question: the question carries the
// capture's text to the model, and so it is not kept either.
TEST_F(PrivacyFlows, APrivateCaptureNeverReachesTheHistoryFileThroughALaterQuestion) {
  start("llama3.2:1b");
  ASSERT_TRUE(pressMenuItem("Privacy Mode"));
  ASSERT_TRUE(findWindow("Terminal"));
  capture();
  ASSERT_TRUE(pressMenuItem("Privacy Mode"));
  ASSERT_TRUE(findWindow("Tarnwhistle"));
  ask("what is the word");
  ASSERT_TRUE(holds(calls().back().prompt, kWord))
      << "the question went without the capture's text:\n"
      << calls().back().prompt;

  // Without that context a question is kept: the file is written, and its bytes are readable.
  ASSERT_TRUE(pressMenuItem("Clear Output"));
  ask("do ostriches fly");
  ASSERT_TRUE(WaitUntil([&] { return holds(historyBytes(program_.home()), "do ostriches fly"); }));
  press({"ctrl+q"});
  EXPECT_EQ(program_.waitForExit(10000), 0);

  EXPECT_EQ(keptTurns(program_.home()), 1);
  EXPECT_FALSE(holds(historyBytes(program_.home()), kWord));
}

TEST_F(PrivacyFlows, ClearHistoryForgetsTheRememberedConversation) {
  start("llava:7b", R"(, "remember_conversation": true)");
  capture();
  ask("what is on it");
  ASSERT_TRUE(calls().back().chat) << "remembering, a follow-up goes on with the capture";
  ASSERT_TRUE(holds(lastRequestBody(), R"("images":)"));

  ASSERT_TRUE(pressMenuItem("Clear History..."));
  ASSERT_TRUE(program_.waitForWindow("Clear History"));
  int pressed = -1;
  RunAtspiDriver({"press", pid(), "Clear History"}, &pressed);
  ASSERT_EQ(pressed, 0);
  ASSERT_TRUE(outputShows("History Cleared"));
  ask("a new subject");

  EXPECT_FALSE(calls().back().chat);
  const std::string body = lastRequestBody();
  EXPECT_TRUE(holds(body, "a new subject")) << body.substr(0, 2000);
  for (const std::string earlier :
       {R"("images":)", "what is on it", "Answer number 1.", "Answer number 2."}) {
    EXPECT_FALSE(holds(body, earlier)) << earlier << " in " << body.substr(0, 2000);
  }
}

} // namespace
