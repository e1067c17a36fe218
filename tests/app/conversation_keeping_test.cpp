// What a request sends, and what the history and a remembered conversation keep of it, follow the
// user's choices as they stood when the request started: a follow-up sends each earlier capture
// as it was sent, a private capture is never kept (not even through a later question), clearing
// the history forgets the conversation too, and a turn keeps the picture its request sent.

#include <QBuffer>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <future>
#include <gmock/gmock.h>
#include <mutex>

#include "app/capture/analysis.h"
#include "app/common/request_owner.h"
#include "app/history/history_recording.h"
#include "app/history/history_view.h"
#include "app/history/remembered_conversation.h"
#include "app/privacy/privacy.h"
#include "app/questions/ai_query.h"
#include "capture_flow_fixture.h"
#include "history/store.h"

namespace capture_flow_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_support::FindButton;
using testing_support::FindMenuAction;
using testing_support::FindTopLevel;
using testing_support::GenerateCall;
using testing_support::WaitUntil;

// What tesseract reads off the capture; it must never reach the history from a private capture.
const QString kSecretLine = QStringLiteral("int zebra = 4096;");

class ConversationKeeping : public CaptureFlowTest {
protected:
  void SetUp() override {
    CaptureFlowTest::SetUp();
    fake_.setModels({{"llava:7b", true, 32768}, {"llama3.2:3b", false, 32768}});
    fake_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      return answer_;
    });
    app::state().write(&app::SharedFields::selectedActions, std::vector<std::string>{"C"});
  }

  void TearDown() override {
    app::setRememberConversation(app_->window(), false);
    CaptureFlowTest::TearDown();
  }

  void useModel(const std::string& model, bool ocr, llm::AnswerLength length = {}) {
    app::state().modelServer = llm::NewOllamaClient(
        model, {.baseUrl = fake_.baseUrl(), .timeout = 30s, .answerLength = length});
    app::state().write(&app::SharedFields::currentModel, model);
    app::state().write(&app::SharedFields::useOCRMode, ocr);
  }

  // A Full Screen analysis of the capture file as it now is, started as the button starts one.
  void startCapture() {
    app::startOwnedRequest(app::captureRequest("Full Screen"), "Full Screen",
                           [services = app::capture_tasks::servicesForTask()] {
                             app::runAnalysis(app::kFullScreenAnalysis, app::chosenAnalysisMode(),
                                              services);
                           });
  }
  void capture() {
    startCapture();
    finishTasks();
  }
  void ask(const std::string& question) {
    app::processAIQuery(question);
    finishTasks();
  }

  std::vector<GenerateCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Every turn the history keeps, oldest conversation's first, read on the history thread.
  std::vector<history::Turn> keptTurns() {
    std::promise<std::vector<history::Turn>> read;
    app::runOnHistory([&read](history::Store* store) {
      std::vector<history::Turn> turns;
      if (store != nullptr) {
        if (auto found = store->Find("", 100)) {
          for (auto it = found->rbegin(); it != found->rend(); ++it) {
            if (auto conversation = store->Load(it->id)) {
              turns.insert(turns.end(), conversation->turns.begin(), conversation->turns.end());
            }
          }
        }
      }
      read.set_value(std::move(turns));
    });
    return read.get_future().get();
  }
  QImage keptImage(std::int64_t turnId) {
    std::promise<QImage> read;
    app::runOnHistory([&read, turnId](history::Store* store) {
      read.set_value(store != nullptr ? QImage(QString::fromStdString(store->ImagePath(turnId)))
                                      : QImage());
    });
    return read.get_future().get();
  }

  std::mutex mutex_;
  std::vector<GenerateCall> calls_;
  std::string answer_ = "It declares a constant.";
};

void writeScreen(const std::string& path, const QStringList& lines) {
  renderCode(lines).save(QString::fromStdString(path), "BMP");
}

// In OCR mode the capture went out as its recognised text: a follow-up sends that text again,
// never the picture, whatever the model can see; a capture sent as a picture goes out as one.
TEST_F(ConversationKeeping, AFollowUpSendsEachCaptureAsItWasSentAlsoWhenReopenedFromHistory) {
  app::setRememberConversation(app_->window(), true);
  writeScreen(capturePath(), {kSecretLine});
  struct Case {
    const char* name;
    bool ocr;
  };
  for (const Case& c :
       {Case{"OCR mode with a vision model", true}, Case{"a picture to a vision model", false}}) {
    SCOPED_TRACE(c.name);
    useModel("llava:7b", c.ocr);
    calls_.clear();
    capture();
    ask("what is declared");
    auto sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[1].chat);
    ASSERT_EQ(sent[1].messages.size(), 3u);
    const testing_support::ChatMessage& first = sent[1].messages[0];
    if (c.ocr) {
      EXPECT_TRUE(sent[0].images.empty());
      EXPECT_EQ(first.content, sent[0].prompt);
      EXPECT_THAT(first.content, HasSubstr("Text to analyze:\nint zebra"));
      EXPECT_TRUE(first.images.empty()) << "our windows, painted out for OCR, would show";
    } else {
      ASSERT_EQ(first.images.size(), 1u);
      EXPECT_TRUE(first.images[0] == sent[0].images[0]);
      EXPECT_EQ(first.content, sent[0].prompt);
    }

    // The same conversation opened from the History view after something else was asked.
    app::newConversationAsked();
    QPointer<QDialog> view = app::showHistoryView(app_->window());
    auto* open = qobject_cast<QPushButton*>(FindButton(view, QStringLiteral("Open")));
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return open->isEnabled(); }));
    open->click();
    ASSERT_TRUE(WaitUntil([&] { return !view || !view->isVisible(); }));
    testing_support::DrainQueuedCalls();
    ask("and again");
    sent = calls();
    ASSERT_EQ(sent.size(), 3u);
    ASSERT_TRUE(sent[2].chat);
    ASSERT_EQ(sent[2].messages.size(), 5u);
    EXPECT_EQ(sent[2].messages[0].content, sent[0].prompt);
    if (c.ocr) {
      EXPECT_THAT(sent[2].messages[0].content, HasSubstr("int zebra"));
      EXPECT_TRUE(sent[2].messages[0].images.empty());
    } else {
      EXPECT_EQ(sent[2].messages[0].images.size(), 1u);
    }
  }
}

// A capture taken while nothing may be kept stays out of the history, and so does every later
// request that carries it, whatever the switches say by then.
TEST_F(ConversationKeeping, APrivateCaptureNeverReachesTheHistory) {
  useModel("llama3.2:3b", true);
  writeScreen(capturePath(), {kSecretLine});
  QWidget* window = app_->window();
  struct Case {
    const char* name;
    std::function<void()> before, during, after;
  };
  const std::vector<Case> cases{
      {"Privacy Mode on for the capture, off for the question",
       [window] { app::togglePrivacyMode(window); }, [] {},
       [window] { app::togglePrivacyMode(window); }},
      {"Keep History off for the capture, on for the question",
       [window] { app::toggleKeepHistory(window); }, [] {},
       [window] { app::toggleKeepHistory(window); }},
      {"Privacy Mode switched off while the answer comes",
       [window] { app::togglePrivacyMode(window); }, [window] { app::togglePrivacyMode(window); },
       [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    fake_.clearRequests();
    fake_.setHang(true, "/api/generate");
    startCapture();
    ASSERT_TRUE(WaitUntil([&] { return fake_.requestCount("/api/generate") == 1; }, 60s));
    c.during();
    fake_.setHang(false);
    finishTasks();
    c.after();
    ask("what is the pin");
    EXPECT_THAT(calls().back().prompt, HasSubstr("zebra")) << "the question still has it";
    for (const history::Turn& turn : keptTurns()) {
      EXPECT_THAT(turn.prompt + turn.ocrText, Not(HasSubstr("zebra"))) << turn.kind;
    }
    EXPECT_TRUE(keptTurns().empty());
  }
}

TEST_F(ConversationKeeping, ClearingTheHistoryForgetsTheRememberedConversation) {
  app::setRememberConversation(app_->window(), true);
  useModel("llava:7b", false);
  writeScreen(capturePath(), {kSecretLine});
  capture();
  ask("what is declared");
  ASSERT_TRUE(calls().back().chat);
  // A follow-up whose answer is still on its way when the history is cleared belongs to it.
  fake_.setHang(true, "/api/chat");
  app::processAIQuery("and what else");
  ASSERT_TRUE(WaitUntil([&] { return fake_.requestCount("/api/chat") == 2; }, 30s));

  FindMenuAction(app_->window(), "File", "Clear History...")->trigger();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    box = qobject_cast<QMessageBox*>(FindTopLevel(QStringLiteral("Clear History")));
    return box != nullptr;
  }));
  FindButton(box, QStringLiteral("Clear History"))->click();
  ASSERT_TRUE(waitForPanel("## 🗑️ History Cleared\n\nNo conversation is kept."));
  fake_.setHang(false);
  finishTasks();
  ASSERT_EQ(calls().size(), 3u);

  ask("a new subject");
  const GenerateCall last = calls().back();
  EXPECT_FALSE(last.chat);
  EXPECT_TRUE(last.images.empty());
  EXPECT_THAT(last.prompt, Not(HasSubstr("It declares a constant.")));
  EXPECT_THAT(last.prompt, Not(HasSubstr("previously analyzed"))) << "no old context";
  const auto kept = keptTurns();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].question, "a new subject");
}

// A stopped answer ends after the next capture has replaced the file: its turn keeps the picture
// it sent.
TEST_F(ConversationKeeping, AStoppedTurnKeepsThePictureItSent) {
  useModel("llava:7b", false);
  writeScreen(capturePath(), {QStringLiteral("first screen")});
  const QImage sent(QString::fromStdString(capturePath()));
  fake_.setHang(true, "/api/generate");
  startCapture();
  ASSERT_TRUE(WaitUntil([&] { return fake_.requestCount("/api/generate") == 1; }, 60s));
  writeScreen(capturePath(), {QStringLiteral("second screen, something else")});
  app::stopRunningRequests();
  finishTasks();
  // The stopped request never gets its answer: the double stays hung until it goes.
  ASSERT_TRUE(fake_.waitForClientDisconnects(1));

  const auto kept = keptTurns();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].end, history::TurnEnd::Stopped);
  ASSERT_TRUE(kept[0].hasImage);
  EXPECT_EQ(keptImage(kept[0].id).convertToFormat(QImage::Format_RGB32),
            sent.convertToFormat(QImage::Format_RGB32));
}

// Long answers leave room for earlier turns: the context grows as far as the model allows, and
// the latest exchange goes along even where it cannot.
TEST_F(ConversationKeeping, LongAnswersKeepTheConversationWithinTheModelsContext) {
  app::setRememberConversation(app_->window(), true);
  // About 700 tokens an answer, as a long answer is.
  answer_.clear();
  for (int i = 0; i < 700; ++i) {
    answer_ += "word ";
  }
  struct Case {
    const char* name;
    int modelContext;
    std::size_t messages; // sent with the third question
    std::optional<std::int64_t> numCtx;
  };
  for (const Case& c : {Case{"a model with a large context", 32768, 7, 8192},
                        Case{"a model with the usual context", 4096, 5, 4096}}) {
    SCOPED_TRACE(c.name);
    fake_.setModels({{"llama3.2:3b", false, c.modelContext}});
    useModel("llama3.2:3b", true, llm::AnswerLength::Long);
    writeScreen(capturePath(), {kSecretLine});
    calls_.clear();
    fake_.clearRequests();
    capture();
    ask("first question");
    ask("second question");
    ask("third question");
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 4u);
    const GenerateCall& third = sent[3];
    ASSERT_TRUE(third.chat);
    ASSERT_EQ(third.messages.size(), c.messages);
    EXPECT_EQ(third.messages.front().content, sent[0].prompt) << "the capture stays first";
    EXPECT_EQ(third.messages[third.messages.size() - 3].content, "second question");
    EXPECT_EQ(third.numCtx, c.numCtx);
    EXPECT_EQ(fake_.requestCount("/api/show"), 1u) << "asked once per model";
  }
}

} // namespace
} // namespace capture_flow_test
