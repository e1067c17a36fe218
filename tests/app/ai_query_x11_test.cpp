// A typed question after a real full-screen capture on an X server: it goes to the model as a
// follow-up to what the capture recorded.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "support/fake_ollama.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs a full-screen capture and then a typed question through the running app against a fake
// model server, and checks the second request and the answer shown for it. The responder records
// each generate call in order, so the capture is call 0 and the question is call 1. The question
// has to wait until the capture's request has finished, because its prompt is built on what that
// capture left behind.
TEST(TypedQuestionAfterCapture, IsSentAsAFollowUpToTheCapture) {
  QTemporaryDir work;
  const QString previousDirectory = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  FakeOllama fake;
  fake.setModelNames({"llava:7b"});
  std::mutex mutex;
  std::vector<GenerateCall> calls;
  // The reply depends on whether the call carries images, so the text shown at the end can only
  // come from the call without a picture.
  fake.setResponder([&](const GenerateCall& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    return std::string(call.images.empty() ? "a text answer" : "I see code.");
  });
  app::setModelServerOptions({.baseUrl = fake.baseUrl(), .timeout = 60s});
  {
    // The inner scope destroys the app before the server options and the working directory are put
    // back.
    RunningApp running("\"selected_model\": \"llava:7b\"");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(running.window()));
    // With OCR mode off the capture goes out as a picture, which the "Vision Analysis Results"
    // heading below relies on.
    ASSERT_FALSE(app::state().read(&app::SharedFields::useOCRMode));

    FindButton(running.window(), QStringLiteral("🖥️ Full Screen"))->click();
    QTest::qWait(200); // our window goes out of the way first
    ASSERT_TRUE(app::waitForRequestTasks(120s));
    // Waiting for the request tasks is not enough to read the panel: calls still queued on the
    // event loop have to run first.
    DrainQueuedCalls();
    ASSERT_TRUE(OutputPlainText().startsWith("🤖 Vision Analysis Results"))
        << OutputPlainText().toStdString();

    auto* entry = running.window()->findChild<QPlainTextEdit*>("aiEntry");
    // The inner quotes must reach both the prompt and the panel unescaped.
    QTest::keyClicks(entry, "Can you make it \"faster\"?");
    QTest::mouseClick(running.window()->findChild<QPushButton*>("sendBtn"), Qt::LeftButton);
    ASSERT_TRUE(app::waitForRequestTasks(60s));
    DrainQueuedCalls();

    std::lock_guard lock(mutex);
    // Stops here on any other count, since calls[1] is read next.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1].prompt,
              "You are a helpful AI assistant. You previously analyzed a screenshot or text and "
              "provided a solution. \n\nYour previous analysis was about: A screenshot containing "
              "code or technical content\n\nNow the user is asking a follow-up question: \"Can "
              "you make it \"faster\"?\"\n\nPlease answer their question in the context of your "
              "previous analysis with thorough detail. Ensure that your response is complete and "
              "does not end abruptly. Include detailed explanations and, if applicable, "
              "elaborate on time and space complexity.\n\nBe helpful, informative, and specific "
              "to the previous context.\n\nText to analyze:\n");
    // The follow-up refers to the screenshot in words only; the picture is not sent again.
    EXPECT_TRUE(calls[1].images.empty());
    // The expected Markdown is rendered to plain text first, because the panel's text no longer
    // holds marks such as ## and **.
    EXPECT_EQ(OutputPlainText(),
              RenderedPlainText("## 🤖 AI Response\n\n**Question:** Can you make it "
                                "\"faster\"?\n**Model:** llava:7b\n\n---\n\na text answer"));
  }
  app::setModelServerOptions({});
  QDir::setCurrent(previousDirectory);
}

} // namespace
