// The busy state, Stop, the newest request owning the panel, streamed answers and the model
// server address, through the real window and the Ollama test double.

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/output_panel.h"
#include "app/common/request_owner.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "capture_flow_fixture.h"
#include "config/preferences.h"
#include "formatting/markdown_escape.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

const std::string kModel = "mistral:7b";

QString answerText(const std::string& question, const std::string& answer) {
  return QString::fromStdString("## 🤖 AI Response\n\n**Question:** " + question +
                                "\n**Model:** " + kModel + "\n\n---\n\n" + answer);
}

QPushButton* stopButton(QMainWindow* window) {
  return window->findChild<QPushButton*>(QStringLiteral("stopButton"));
}

class BusyRequests : public ::testing::Test {
protected:
  void SetUp() override {
    fake_.setModelNames({kModel});
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 20s});
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"" + kModel + "\"");
  }

  void TearDown() override {
    app::stopRunningRequests();
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    DrainQueuedCalls();
    running_.reset();
    app::setStreamAnswers(false);
    app::setModelServerOptions({});
  }

  QMainWindow* window() const { return running_->window(); }

  void ask(const std::string& question) {
    auto* entry = window()->findChild<QPlainTextEdit*>("aiEntry");
    auto* send = window()->findChild<QPushButton*>("sendBtn");
    ASSERT_TRUE(entry && send);
    entry->setPlainText(QString::fromStdString(question));
    QTest::mouseClick(send, Qt::LeftButton);
  }

  bool waitForPanel(const QString& markdown, std::chrono::milliseconds timeout = 15s) {
    const QString wanted = RenderedPlainText(markdown);
    return WaitUntil([&] { return OutputPlainText() == wanted; }, timeout);
  }

  void finish() {
    ASSERT_TRUE(app::waitForRequestTasks(30s));
    DrainQueuedCalls();
  }

  void setStreaming(bool on) {
    QAction* item = FindMenuAction(window(), "Settings", "Stream Answers");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isCheckable());
    if (item->isChecked() != on) {
      item->trigger();
    }
  }

  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;
};

TEST_F(BusyRequests, ElapsedSecondsCountUpWhileTheStopButtonAndBusyCursorShow) {
  QPushButton* stop = stopButton(window());
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->isVisibleTo(window()));
  EXPECT_EQ(stop->accessibleName(), "Stop");
  fake_.setHang(true, "/api/generate");
  ask("slow question");
  const QString thinking = QStringLiteral(
      "## 🤖 Thinking...\n\n**Question:** slow question\n\n*Analyzing your question and applying "
      "it to the current context...*");
  EXPECT_TRUE(stop->isVisibleTo(window()));
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(app::state().outputText->viewport()->cursor().shape(), Qt::BusyCursor);
  // The count shows after a second and goes on; a loaded machine may keep this thread from
  // looking at every step, so each wait asks for at least its second.
  const QString thinkingText = RenderedPlainText(thinking);
  const auto countReaches = [&](int seconds) {
    return WaitUntil(
        [&] {
          const QString shown = OutputPlainText();
          if (!shown.startsWith(thinkingText + " ") || !shown.endsWith(" s")) {
            return false;
          }
          return shown.mid(thinkingText.size() + 1).chopped(2).toInt() >= seconds;
        },
        3s);
  };
  EXPECT_TRUE(countReaches(1)) << OutputPlainText().toStdString();
  EXPECT_TRUE(countReaches(2)) << OutputPlainText().toStdString();
  fake_.setHang(false);
  finish();
  EXPECT_FALSE(stop->isVisibleTo(window()));
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_NE(app::state().outputText->viewport()->cursor().shape(), Qt::BusyCursor);
  EXPECT_FALSE(OutputPlainText().endsWith(" s")) << "no counter after the answer";
}

TEST_F(BusyRequests, StopClosesTheConnectionAtOnceAndTheStaleAnswerNeverShows) {
  fake_.setResponder([](const GenerateCall&) { return std::string("too late"); });
  fake_.setDelay(1500ms);
  ask("what is *this*?");
  ASSERT_TRUE(fake_.waitForRequests(2)); // the probe, then the generation
  ASSERT_TRUE(WaitUntil([&] { return fake_.activeRequests() == 1; }, 5s));
  const auto pressed = std::chrono::steady_clock::now();
  QTest::mouseClick(stopButton(window()), Qt::LeftButton);
  ASSERT_TRUE(fake_.waitForClientDisconnects(1, 2s));
  const auto closed = *fake_.lastClientDisconnect();
  EXPECT_LT(closed - pressed, 200ms);
  const QString stopped = QStringLiteral("## ⏹️ Stopped\n\n**Question:** what is \\*this\\*?");
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(stopped));
  EXPECT_FALSE(stopButton(window())->isVisibleTo(window()));
  // Stop again, and with nothing running: nothing changes.
  QTest::mouseClick(stopButton(window()), Qt::LeftButton);
  app::stopRunningRequests();
  finish();
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(stopped));
  // A new question right after Stop gets its answer, and nothing stale follows.
  fake_.setDelay(0ms);
  fake_.setResponder([](const GenerateCall&) { return std::string("fresh answer"); });
  ask("next");
  EXPECT_TRUE(waitForPanel(answerText("next", "fresh answer")));
  finish();
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(answerText("next", "fresh answer")));
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "fresh answer");
}

TEST_F(BusyRequests, ManyQuickQuestionsEndOnTheNewestWithOneOpenAtTheServer) {
  fake_.setDelay(300ms);
  fake_.setResponder([](const GenerateCall& call) {
    return "answer " + call.prompt.substr(call.prompt.find("Question: ") + 10, 3);
  });
  for (int i = 0; i < 30; ++i) {
    char question[8];
    std::snprintf(question, sizeof question, "q%02d", i);
    ask(question);
    QTest::qWait(20);
  }
  // The superseded generations' connections are closed, so the server stops on them at once;
  // a health probe (not stoppable, answered after the same delay) may linger that long.
  EXPECT_TRUE(WaitUntil([&] { return fake_.activeRequests() <= 1; }, 600ms))
      << fake_.activeRequests();
  EXPECT_TRUE(waitForPanel(answerText("q29", "answer q29")));
  finish();
  EXPECT_EQ(OutputPlainText(), RenderedPlainText(answerText("q29", "answer q29")));
  EXPECT_EQ(app::state().read(&app::SharedFields::lastAIResponse), "answer q29");
  EXPECT_TRUE(WaitUntil([&] { return fake_.activeRequests() == 0; }, 5s));
}

TEST_F(BusyRequests, AStreamedAnswerGrowsAndEndsExactlyAsTheWholeAnswer) {
  std::string answer;
  for (int i = 0; i < 60; ++i) {
    answer += "Line " + std::to_string(i) + " with **bold** and `code`.\n";
  }
  fake_.setResponder([&](const GenerateCall&) { return answer; });
  ask("whole");
  ASSERT_TRUE(waitForPanel(answerText("whole", answer)));
  finish();
  const QString whole = app::state().outputText->toHtml();
  EXPECT_TRUE(fake_.requests().back().body.find("\"stream\":false") != std::string::npos);

  setStreaming(true);
  fake_.setStreamOptions({.pieceDelay = 5ms});
  QStringList seen;
  QObject::connect(app::state().outputText, &QTextBrowser::textChanged, window(),
                   [&] { seen << OutputPlainText(); });
  ask("whole");
  ASSERT_TRUE(waitForPanel(answerText("whole", answer)));
  finish();
  EXPECT_EQ(app::state().outputText->toHtml(), whole);
  EXPECT_GT(seen.size(), 3) << "the answer grew in steps";
  EXPECT_TRUE(fake_.requests().back().body.find("\"stream\":true") != std::string::npos);
  // The choice is kept for the next start.
  EXPECT_TRUE(WaitUntil([&] {
    QFile preferences(QString::fromStdString(running_->home().path()) +
                      "/.tarnwhistle/preferences.json");
    return preferences.open(QIODevice::ReadOnly) &&
           config::DecodePreferences(preferences.readAll().toStdString()).StreamAnswers;
  }));
}

// A server that takes connections but never answers its model list: the check gives up within
// seconds (not the answer's time-out) and says the server did not answer, and Stop ends a check
// at once, so stopped questions cannot fill the request threads.
TEST_F(BusyRequests, AServerThatNeverAnswersItsCheckSaysSoAndStopEndsTheCheck) {
  fake_.setHang(true, "/api/tags");
  // The answer's own time-out here is 20 s.
  ask("checked");
  EXPECT_TRUE(waitForPanel(
      app::toQString(app::fillTemplate(app::common_texts::kOllamaNotAnswering,
                                       {formatting::escapeMarkdown(fake_.baseUrl()), "5 seconds"})),
      12s))
      << OutputPlainText().toStdString();
  finish();

  fake_.clearRequests();
  ask("stopped while checking");
  ASSERT_TRUE(fake_.waitForRequests(1));
  QTest::mouseClick(stopButton(window()), Qt::LeftButton);
  EXPECT_TRUE(app::waitForRequestTasks(2s)) << "the check still holds its thread";
  EXPECT_TRUE(fake_.waitForClientDisconnects(1, 2s));
  fake_.setHang(false);
}

// A long list or a log streams as thousands of short lines, each piece asking the panel to show
// the answer so far: the window keeps answering and the whole answer shows soon after its end.
TEST_F(BusyRequests, TwoThousandStreamedLinesKeepTheWindowAnswering) {
  const AnswersOfAnyLength anyLength;
  std::string answer;
  for (int i = 0; i < 2000; ++i) {
    answer += "entry-" + std::to_string(10000 + i) + " done\n";
  }
  // So long a paragraph shows as several: the same words, other line breaks.
  const QString whole = RenderedPlainText(answerText("list", answer)).simplified();
  fake_.setResponder([&](const GenerateCall&) { return answer; });
  fake_.setStreamOptions({.pieceDelay = 1ms});
  setStreaming(true);
  QElapsedTimer sinceTick;
  qint64 longestPause = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
  ticker.start(2);
  sinceTick.start();
  ask("list");
  ASSERT_TRUE(WaitUntil([&] { return OutputPlainText().simplified() == whole; }, 60s))
      << OutputPlainText().right(200).toStdString();
  ticker.stop();
  // Room for the sanitizers and a loaded machine; the benchmark holds the optimised figures.
  EXPECT_LT(longestPause, 1'000) << "the window froze for " << longestPause << " ms";
}

TEST_F(BusyRequests, StreamFailuresKeepThePartialAnswerAboveTheError) {
  setStreaming(true);
  std::string answer;
  for (int i = 0; i < 40; ++i) {
    answer += "aaaa ";
  }
  fake_.setResponder([&](const GenerateCall&) { return answer; });
  for (StreamFault fault : {StreamFault::ErrorMidStream, StreamFault::Cut, StreamFault::JunkLine,
                            StreamFault::NeverDone}) {
    SCOPED_TRACE(static_cast<int>(fault));
    fake_.setStreamOptions({.fault = fault});
    ask("broken");
    finish();
    const QString shown = OutputPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Error"))) << shown.toStdString();
    const qsizetype partial = shown.indexOf(QStringLiteral("aaaa"));
    EXPECT_GE(partial, 0) << shown.toStdString();
    EXPECT_LT(partial, shown.indexOf(QStringLiteral("Error")));
    EXPECT_FALSE(stopButton(window())->isVisibleTo(window()));
  }
}

// The seconds only decorate the progress text on screen: a text shown after it (Clear Output, the
// "close" link, any report) stays until the answer comes.
TEST_F(BusyRequests, TheSecondsNeverBringAnOlderTextBack) {
  // Long enough to still run after both looks below on a loaded machine, which may also skip the
  // counter's first second: any count will do.
  fake_.setDelay(10000ms);
  ask("slow");
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().endsWith(QStringLiteral(" s")); }, 5s));
  for (const auto& show :
       {std::function<void()>(app::clearOutput), std::function<void()>(app::clearWelcomeText)}) {
    show();
    const QString shown = OutputPlainText();
    QTest::qWait(1300);
    EXPECT_EQ(OutputPlainText(), shown);
  }
  EXPECT_TRUE(stopButton(window())->isVisible()) << "the request still runs";
}

// Stop ends a streamed answer but keeps what it had shown, above the Stopped line.
TEST_F(BusyRequests, StopKeepsWhatAStreamedAnswerHadShown) {
  setStreaming(true);
  std::string answer;
  for (int i = 0; i < 200; ++i) {
    answer += "part" + std::to_string(i) + " ";
  }
  fake_.setResponder([&](const GenerateCall&) { return answer; });
  fake_.setStreamOptions({.pieceDelay = 20ms});
  ask("long");
  ASSERT_TRUE(WaitUntil([] { return OutputPlainText().contains(QStringLiteral("part5 ")); }, 10s));
  const QString partial = OutputPlainText();
  QTest::mouseClick(stopButton(window()), Qt::LeftButton);
  finish();
  const QString shown = OutputPlainText();
  EXPECT_TRUE(shown.startsWith(partial.left(partial.lastIndexOf(QStringLiteral("part5 ")))))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("part5 ")));
  EXPECT_FALSE(shown.contains(QStringLiteral("part199")));
  EXPECT_TRUE(
      shown.endsWith(RenderedPlainText(QStringLiteral("## ⏹️ Stopped\n\n**Question:** long"))))
      << shown.toStdString();
}

} // namespace

namespace capture_flow_test {

// The capture flows end streamed exactly as they end whole, in both modes.
TEST_F(CaptureFlowTest, StreamedAnalysisEndsExactlyAsTheWholeOne) {
  renderCode({QStringLiteral("def fibonacci(n):"), QStringLiteral("    return n")})
      .save(QString::fromStdString(capturePath()), "BMP");
  const std::string answer = "Here:\n\n```python\ndef fib(n):\n    return n\n```\n\nDone.";
  fake_.setResponder([&](const testing_support::GenerateCall&) { return answer; });
  fake_.setStreamOptions({.pieceDelay = 2ms});
  for (bool ocr : {false, true}) {
    SCOPED_TRACE(ocr ? "OCR" : "vision");
    app::state().write(&app::SharedFields::useOCRMode, ocr);
    QString shown[2];
    for (bool stream : {false, true}) {
      app::setStreamAnswers(stream);
      FindButton(app_->window(), QStringLiteral("🔄 Analyze Last"))->click();
      finishTasks();
      shown[stream] = app::state().outputText->toHtml();
      EXPECT_TRUE(testing_support::OutputPlainText().contains("def fib(n):"));
    }
    EXPECT_EQ(shown[0], shown[1]);
  }
  app::setStreamAnswers(false);
}

} // namespace capture_flow_test

namespace capture_flow_test {

// Stop during text recognition ends the tesseract child at once.
TEST_F(CaptureFlowTest, StopDuringRecognitionEndsTesseract) {
  renderCode({QStringLiteral("x = 1")}).save(QString::fromStdString(capturePath()), "BMP");
  testing_support::ToolDirectory tools;
  const QString pidFile = tools.filePath(QStringLiteral("pid"));
  QFile script(tools.filePath(QStringLiteral("tesseract")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(("#!/bin/sh\necho $$ > '" + pidFile.toStdString() + "'\nexec sleep 30\n").c_str());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  app::state().write(&app::SharedFields::useOCRMode, true);
  FindButton(app_->window(), QStringLiteral("🔄 Analyze Last"))->click();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return QFile(pidFile).size() > 0; }, 10s));
  QFile pid(pidFile);
  ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
  const QString proc = "/proc/" + QString::fromLatin1(pid.readAll().trimmed());
  ASSERT_TRUE(QFile::exists(proc));
  FindButton(app_->window(), QStringLiteral("Stop"))->click();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !QFile::exists(proc); }, 1s));
  finishTasks();
  EXPECT_TRUE(testing_support::OutputPlainText().startsWith(QStringLiteral("⏹️ Stopped")))
      << testing_support::OutputPlainText().toStdString();
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);
}

} // namespace capture_flow_test
