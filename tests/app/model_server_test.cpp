// Where the model server is: OLLAMA_HOST, the saved address, loopback servers past a proxy, and
// the label that names a server other than the local one.

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/common/app_state.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app/models/server_choice.h"
#include "app/shell/setup_screen.h"
#include "app_test_helpers.h"
#include "config/preferences.h"
#include "support/dialog_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The fake server offers this one model and the saved settings select it, so the expected label
// and answer texts can be built from it.
const std::string kModel = "mistral:7b";
// Nothing listens here: a request that goes to the default instead of the chosen server fails.
const std::string kDeadServer = "http://127.0.0.1:9";

// A missing label gives an empty string, so the caller's comparison fails with a readable message
// instead of a crash.
QString modelLine(QMainWindow* window) {
  auto* label = window->findChild<QLabel*>(QStringLiteral("modelLabel"));
  return label ? label->text() : QString();
}

// Returns once the click is delivered, not once the answer is in. Callers follow it with
// answered() or waitForRequestTasks().
void ask(QMainWindow* window, const QString& question) {
  window->findChild<QPlainTextEdit*>("aiEntry")->setPlainText(question);
  QTest::mouseClick(window->findChild<QPushButton*>("sendBtn"), Qt::LeftButton);
}

// Compares the whole output, not a part of it, so an error or a leftover text beside the answer
// also fails. The expected markdown goes through the same rendering as the shown text. The 15
// seconds outlast the 10-second request timeout the tests set.
bool answered(const std::string& question) {
  const QString wanted = RenderedPlainText(
      QString::fromStdString("## 🤖 AI Response\n\n**Question:** " + question + "\n**Model:** " +
                             kModel + "\n\n---\n\nfrom the fake"));
  return WaitUntil([&] { return OutputPlainText() == wanted; }, 15s);
}

// Each test starts with a default server that cannot answer and a fake one that can. A test then
// names the fake through the environment, the dialog or the options, so an answer proves that this
// route was followed.
class ModelServer : public ::testing::Test {
protected:
  void SetUp() override {
    fake_.setModelNames({kModel});
    fake_.setResponder([](const GenerateCall&) { return std::string("from the fake"); });
    app::setModelServerOptions({.baseUrl = kDeadServer, .timeout = 10s});
  }
  void TearDown() override {
    // Requests must end before the window goes away, and the options are reset last so that the
    // next test does not inherit them. A ScopedEnv in a test body is already undone by now.
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    running_.reset();
    app::setModelServerOptions({});
  }
  // Not part of SetUp, because tests set the environment first. The new app is built before the
  // assignment drops the old one, so a test that starts twice resets running_ in between.
  void start() {
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"" + kModel + "\"");
  }

  FakeOllama fake_;
  std::unique_ptr<RunningApp> running_;
};

TEST_F(ModelServer, OllamaHostFormsReachTheServer) {
  const std::string port = std::to_string(fake_.port());
  struct Case {
    std::string value;
    std::string shownServer;
  };
  for (const Case& c : {Case{"127.0.0.1:" + port, "127.0.0.1:" + port},
                        Case{"http://127.0.0.1:" + port, "127.0.0.1:" + port},
                        Case{"localhost:" + port, "localhost:" + port},
                        Case{" \"http://localhost:" + port + "\" ", "localhost:" + port}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv host("OLLAMA_HOST", c.value);
    // The fake lives through all four cases, so without this the count of one below would hold
    // only for the first.
    fake_.clearRequests();
    start();
    EXPECT_EQ(modelLine(running_->window()),
              QString::fromStdString("Model: " + kModel + " @ " + c.shownServer + " | Mode: OCR"));
    ask(running_->window(), "where?");
    EXPECT_TRUE(answered("where?")) << OutputPlainText().toStdString();
    EXPECT_EQ(fake_.requestCount("/api/generate"), 1U);
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    running_.reset();
  }
}

TEST_F(ModelServer, MalformedOllamaHostIsNamedAndNothingIsSent) {
  // The reverse of the fixture's default: here the default server works, so a silent fallback to
  // it would be recorded as a request.
  app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 10s});
  // The last value is one above the highest port, 65535.
  for (const char* value : {"::::", "http://", "gpu box", "127.0.0.1:65536"}) {
    SCOPED_TRACE(value);
    ScopedEnv host("OLLAMA_HOST", std::string(value));
    start();
    EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("OLLAMA_HOST")))
        << OutputPlainText().toStdString();
    ask(running_->window(), "anyone?");
    // Both waits come before the count, so a request sent late would still be seen.
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    DrainQueuedCalls();
    EXPECT_TRUE(OutputPlainText().contains(QStringLiteral("OLLAMA_HOST")));
    EXPECT_EQ(fake_.requests().size(), 0U) << "nothing goes to the default server instead";
    running_.reset();
  }
}

TEST_F(ModelServer, LoopbackServerIsReachedPastADeadProxy) {
  app::setModelServerOptions({.baseUrl = fake_.baseUrl(), .timeout = 10s});
  // The proxy variables are set in both spellings and the exemptions removed, so a no_proxy from
  // the developer's own environment cannot make this pass.
  ScopedEnv proxy("http_proxy", kDeadServer);
  ScopedEnv upperProxy("HTTP_PROXY", kDeadServer);
  ScopedEnv all("ALL_PROXY", kDeadServer);
  ScopedEnv noProxy("no_proxy", std::nullopt);
  ScopedEnv upperNoProxy("NO_PROXY", std::nullopt);
  start();
  ask(running_->window(), "past the proxy?");
  EXPECT_TRUE(answered("past the proxy?")) << OutputPlainText().toStdString();
}

TEST_F(ModelServer, ARemoteServerNeedsNoLocalOllamaCommand) {
  ScopedEnv path("PATH", std::string("/usr/bin:/bin"));
  ASSERT_TRUE(app::localOllamaMissing() || !app::serverIsLoopback())
      << "needs a machine without an ollama command";
  {
    // An address reserved for documentation. No app is started here, so nothing is sent to it.
    ScopedEnv host("OLLAMA_HOST", std::string("http://192.0.2.10:11434"));
    app::applyServerChoice();
    EXPECT_FALSE(app::serverIsLoopback());
    EXPECT_FALSE(app::localOllamaMissing());
    EXPECT_FALSE(app::requiredToolsMissing());
  }
  ScopedEnv host("OLLAMA_HOST", std::nullopt);
  // The choice is applied again after each change of the variable. With it unset the server is a
  // loopback one, and the local command is required again.
  app::applyServerChoice();
  EXPECT_TRUE(app::localOllamaMissing());
  EXPECT_TRUE(app::requiredToolsMissing());
}

TEST_F(ModelServer, TheDialogSavesACheckedAddressAndSaysWhenTheEnvironmentWins) {
  ScopedEnv host("OLLAMA_HOST", std::nullopt);
  start();
  const std::string address = "127.0.0.1:" + std::to_string(fake_.port());
  FindMenuAction(running_->window(), "Settings", "Model Server...")->trigger();
  auto* dialog = WaitForTopLevel<QDialog>();
  ASSERT_NE(dialog, nullptr);
  // The note exists only while OLLAMA_HOST is set, and it is unset here.
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("environmentWinsNote")), nullptr);
  auto* entry = dialog->findChild<QLineEdit*>(QStringLiteral("modelServerEntry"));
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  entry->setText(QStringLiteral("::::"));
  buttons->button(QDialogButtonBox::Save)->click();
  auto* error = WaitForTopLevel<QMessageBox>();
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().contains(QStringLiteral("not a usable model server address")));
  // The message box is closed first; the dialog behind it must still be open with nothing saved,
  // so the same entry can be corrected below.
  error->button(QMessageBox::Ok)->click();
  DrainQueuedCalls();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(config::LoadPreferences().ModelServerAddress, "");

  entry->setText(QString::fromStdString(address));
  buttons->button(QDialogButtonBox::Save)->click();
  DrainQueuedCalls();
  // Written on the preferences' own thread.
  EXPECT_TRUE(WaitUntil([&] { return config::LoadPreferences().ModelServerAddress == address; }));
  // The label and the next question follow the new address without a restart.
  EXPECT_EQ(modelLine(running_->window()),
            QString::fromStdString("Model: " + kModel + " @ " + address + " | Mode: OCR"));
  ask(running_->window(), "saved?");
  EXPECT_TRUE(answered("saved?")) << OutputPlainText().toStdString();
  EXPECT_TRUE(app::waitForRequestTasks(30s));
  running_.reset();

  // The saved address is used at the next start, unless OLLAMA_HOST is set; the dialog says so.
  ScopedEnv other("OLLAMA_HOST", kDeadServer);
  start();
  FindMenuAction(running_->window(), "Settings", "Model Server...")->trigger();
  dialog = WaitForTopLevel<QDialog>();
  ASSERT_NE(dialog, nullptr);
  auto* note = dialog->findChild<QLabel*>(QStringLiteral("environmentWinsNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QString::fromStdString(kDeadServer)));
  // Closes the dialog without saving.
  dialog->reject();
}

} // namespace
