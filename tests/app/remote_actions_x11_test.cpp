// Requests from the command line performed by the running window as its own buttons would, the
// tray's toggle, and the notice of an answer that arrives while the window is out of sight.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <string>

#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/request_tasks.h"
#include "app/common/tray_icon.h"
#include "app/models/model_selection.h"
#include "app/questions/ai_query.h"
#include "app/shell/remote_actions.h"
#include "app_test_helpers.h"
#include "support/fake_ollama.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Action = cli::Request::Action;

namespace {

// Stands in for the desktop's notification service on the test's private session bus.
class NotificationRecorder : public QDBusVirtualObject {
public:
  QStringList bodies;
  uint lastId = 0;
  // Id handed out for the latest recorded body, 0 until there is one; the test needs it to imitate
  // a click on that notification.
  uint answerId = 0;

  QString introspect(const QString&) const override { return {}; }
  // Returning false makes Qt answer the caller with a D-Bus error, so Notify is the only call
  // served here.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Notify")) {
      return false;
    }
    // Notify carries the body as its fifth argument, after the program name, the replaced id, the
    // icon and the summary.
    const QString body = message.arguments().value(4).toString();
    // The start-up greeting may still be on its way.
    lastId += 40; // ids of other programs' notifications lie between
    if (body != QLatin1String("Material Design UI loaded successfully!")) {
      bodies << body;
      answerId = lastId;
    }
    // The greeting gets an id as well, though it is not recorded. If it comes first it takes 40
    // and the next notification 80, which is then answerId. The reply must hold an unsigned
    // integer, the type Notify returns, hence a uint.
    connection.send(message.createReply(QVariant::fromValue(lastId)));
    return true;
  }
};

class RemoteActions : public ::testing::Test {
protected:
  void SetUp() override {
    previousDirectory_ = QDir::currentPath();
    // A capture is written to latest_screenshot.bmp relative to the working directory, so each
    // test gets an empty one of its own.
    ASSERT_TRUE(QDir::setCurrent(work_.path()));
    fake_.setModelNames({"llama3.2:3b"});
    fake_.setResponder([](const GenerateCall&) { return std::string("an answer"); });
    // Set before the window exists, so that whatever the program asks of its model server while
    // starting already goes to the fake one.
    app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 60s});
    running_ = std::make_unique<RunningApp>(R"("selected_model": "llama3.2:3b")");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  }
  void TearDown() override {
    // The window goes first, while the fake server and the temporary directory it may still use
    // are there; the old working directory is restored before work_ is deleted.
    running_.reset();
    app::setModelServerOptions({});
    QDir::setCurrent(previousDirectory_);
  }
  QMainWindow* window() const { return running_->window(); }
  // Waits for the background tasks first and then runs the calls they queued for the interface; in
  // the opposite order the last results would not be on screen yet.
  void settle() {
    ASSERT_TRUE(app::waitForRequestTasks(60s));
    DrainQueuedCalls();
  }

  QTemporaryDir work_;
  QString previousDirectory_;
  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;
};

TEST_F(RemoteActions, AQuestionIsAskedAndAnEmptyOneIsNot) {
  app::performRequest({Action::Ask, ""});
  settle();
  // The count means something only after settle(), which gives a wrongly sent request time to
  // arrive.
  EXPECT_EQ(fake_.requestCount("/api/generate"), 0U);

  app::performRequest({Action::Ask, "hi"});
  settle();
  ASSERT_EQ(fake_.requestCount("/api/generate"), 1U);
  // The expected Markdown goes through rendering too, so the comparison is between plain texts and
  // not between markup and text.
  EXPECT_EQ(OutputPlainText(),
            RenderedPlainText("## 🤖 AI Response\n\n**Question:** hi\n**Model:** "
                              "llama3.2:3b\n\n---\n\nan answer"));
}

TEST_F(RemoteActions, AnalyzeLastAndSelectAreaDoWhatTheirButtonsDo) {
  FindButton(window(), "🔄 Analyze Last")->click();
  settle();
  // The button's own result is the reference, so its wording is not fixed here. The output is
  // cleared before the request, or the old text would pass for the new one.
  const QString byButton = OutputPlainText();
  app::clearOutput();
  app::performRequest({Action::AnalyzeLast, ""});
  settle();
  EXPECT_EQ(OutputPlainText(), byButton);

  app::performRequest({Action::SelectArea, ""});
  QWidget* warning = nullptr;
  // The lambda assigns as it tests, so the wait ends with the dialog found stored in `warning`.
  ASSERT_TRUE(WaitUntil([&] { return (warning = FindTopLevel("Area Selection Warning")); }));
  warning->close();
}

TEST_F(RemoteActions, OpenShowsAFileOrTheErrorDialogOfFileOpen) {
  const QString text = work_.filePath("notes.txt");
  WriteFile(text.toStdString(), "remember the milk");
  app::performRequest({Action::Open, text.toStdString()});
  settle();
  EXPECT_TRUE(OutputPlainText().contains("remember the milk")) << OutputPlainText().toStdString();

  const QString before = OutputPlainText();
  const QString missing = work_.filePath("gone.txt");
  app::performRequest({Action::Open, missing.toStdString()});
  settle();
  QMessageBox* error = nullptr;
  ASSERT_TRUE(
      WaitUntil([&] { return (error = qobject_cast<QMessageBox*>(FindTopLevel("Error"))); }));
  EXPECT_EQ(error->text(), "open " + missing + ": No such file or directory");
  EXPECT_EQ(OutputPlainText(), before);
  error->close();
}

TEST_F(RemoteActions, TheWindowComesBackForEveryRequestAndTheTrayTogglesIt) {
  // SetUp waited for the window to be exposed, so the first toggle starts from a visible window
  // and hides it.
  app::toggleMainWindow();
  EXPECT_FALSE(window()->isVisible());
  app::performRequest({Action::None, ""});
  EXPECT_TRUE(window()->isVisible());
  app::toggleMainWindow();
  EXPECT_FALSE(window()->isVisible());
  app::toggleMainWindow();
  EXPECT_TRUE(window()->isVisible());

  // A capture hides the window while the display is read and shows it again afterwards.
  app::performRequest({Action::FullScreen, ""});
  // Checked without waiting: the window must already be hidden when performRequest returns.
  EXPECT_FALSE(window()->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists("latest_screenshot.bmp"); }, 20s));
  // The file shows that the display was read, not that the window is back; that follows once the
  // remaining tasks and queued calls are done.
  settle();
  EXPECT_TRUE(window()->isVisible());
}

TEST_F(RemoteActions, AnAnswerForAHiddenWindowIsAnnounced) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "with-x11 provides a private session bus";
  NotificationRecorder recorder;
  // The object is registered before the name, so that a call arriving as soon as the name is owned
  // finds the recorder.
  ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/Notifications", &recorder));
  ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

  // The first question is the counter-case: with the window active, its answer must not be
  // announced.
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  app::processAIQuery("seen?");
  settle();
  // The condition never holds, so this is a fixed pause of 500 ms in which an unwanted
  // notification could still arrive.
  WaitUntil([] { return false; }, 500ms);
  EXPECT_TRUE(recorder.bodies.isEmpty()) << recorder.bodies.join(", ").toStdString();

  window()->hide();
  app::processAIQuery("unseen?");
  settle();
  EXPECT_TRUE(WaitUntil([&] { return !recorder.bodies.isEmpty(); }));
  EXPECT_EQ(recorder.bodies, QStringList{"Your answer is ready."});

  // A click on another program's notification leaves the window alone; on ours it shows it.
  const auto click = [&bus](uint id) {
    // Imitates the desktop's signal for a click: the notification's id, then the action key, where
    // "default" stands for clicking the notification itself.
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    signal << id << QStringLiteral("default");
    bus.send(signal);
  };
  WaitUntil([] { return false; }, 500ms); // the id reaches the program
  // The recorder gives out multiples of 40 only, so 7 cannot belong to this program.
  click(7);
  WaitUntil([] { return false; }, 500ms);
  EXPECT_FALSE(window()->isVisible());
  click(recorder.answerId);
  EXPECT_TRUE(WaitUntil([&] { return window()->isVisible(); }));

  // The session bus connection outlives this test while the recorder is a local, so name and path
  // are given up before it is destroyed.
  bus.unregisterService("org.freedesktop.Notifications");
  bus.unregisterObject("/org/freedesktop/Notifications");
}

} // namespace
