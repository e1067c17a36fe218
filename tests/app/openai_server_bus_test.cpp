// Settings ▸ "Model Server..." with an OpenAI-compatible server: the kind, the address, the key
// (hidden, sent as a bearer token, never written to a file), Test Connection, and the environment
// that chooses the server for one run. On a private bus with no Secret Service: the key is kept
// for this run only, and the dialog says so.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>

#include "app/common/preferences_in_force.h"
#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "config/preferences.h"
#include "support/dialog_driver.h"
#include "support/fake_openai.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Runs the app inside the test process and drives its server dialog and question box against a
// fake OpenAI server, then checks what the fake received, what the widgets say and what is on
// disk. The fixture first points the app at kDeadServer, so the expected answer can come only from
// a server chosen in the dialog or by the environment. A test sets the fake's key and the
// environment variables, calls start(), and reads the recorded requests only once the answer is on
// screen.
const std::string kModel = "llama-3.1-8b";
const std::string kKey = "sk-secret-4711-never-on-disk";
const std::string kDeadServer = "http://127.0.0.1:9";

void ask(QMainWindow* window, const QString& question) {
  window->findChild<QPlainTextEdit*>("aiEntry")->setPlainText(question);
  QTest::mouseClick(window->findChild<QPushButton*>("sendBtn"), Qt::LeftButton);
}

// The whole output has to equal the rendered panel, so text left from an earlier question makes
// the wait run out. The last line is the responder's text from SetUp(), which ties the answer to
// the fake.
bool answered(const std::string& question) {
  const QString wanted = RenderedPlainText(
      QString::fromStdString("## 🤖 AI Response\n\n**Question:** " + question + "\n**Model:** " +
                             kModel + "\n\n---\n\nfrom the openai fake"));
  return WaitUntil([&] { return OutputPlainText() == wanted; }, 15s);
}

// Every file under `directory` whose bytes contain `secret`.
QStringList filesHolding(const QString& directory, const std::string& secret) {
  QStringList holding;
  // Without QDir::Hidden the iterator would not enter dot directories, and a key written below one
  // would go unnoticed.
  QDirIterator files(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) &&
        file.readAll().contains(QByteArray::fromStdString(secret))) {
      holding << file.fileName();
    }
  }
  return holding;
}

class OpenAIServer : public ::testing::Test {
protected:
  void SetUp() override {
    // The number of models is part of a result: the dialog test waits for "2 models", so adding
    // one here changes that text.
    fake_.setModels({{"qwen2.5-vl", true}, {kModel, false}});
    fake_.setResponder([](const OpenAIChatCall&) { return std::string("from the openai fake"); });
    app::setModelServerOptions({.baseUrl = kDeadServer, .timeout = 10s});
  }
  void TearDown() override {
    // Requests have to end before the app they report to is destroyed. Their 10 s timeout fits
    // within the 30 s allowed here. The options are process-wide, so they are reset for the next
    // test.
    EXPECT_TRUE(app::waitForRequestTasks(30s));
    running_.reset();
    app::setModelServerOptions({});
  }
  void start() {
    // The argument is a bare JSON member, here "selected_model": "llama-3.1-8b", so kModel must
    // not need escaping.
    running_ = std::make_unique<RunningApp>("\"selected_model\": \"" + kModel + "\"");
  }
  QDialog* openDialog() {
    // The lookup below runs only after trigger() returns, so the menu action must not block while
    // its dialog is open.
    FindMenuAction(running_->window(), "Settings", "Model Server...")->trigger();
    return WaitForTopLevel<QDialog>();
  }

  // The three variables start out unset, so the machine's own environment cannot choose the
  // server. Members are destroyed in reverse order, which keeps these and fake_ alive longer than
  // the app.
  ScopedEnv ollamaHost_{"OLLAMA_HOST", std::nullopt};
  ScopedEnv baseUrl_{"OPENAI_BASE_URL", std::nullopt};
  ScopedEnv key_{"OPENAI_API_KEY", std::nullopt};
  FakeOpenAI fake_;
  std::unique_ptr<RunningApp> running_;
};

TEST_F(OpenAIServer, TheDialogChoosesTheKindTestsTheConnectionAndKeepsTheKeyOutOfFiles) {
  fake_.setApiKey(kKey);
  start();
  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* kind = dialog->findChild<QComboBox*>(QStringLiteral("serverKindChoice"));
  auto* address = dialog->findChild<QLineEdit*>(QStringLiteral("modelServerEntry"));
  auto* key = dialog->findChild<QLineEdit*>(QStringLiteral("apiKeyEntry"));
  auto* result = dialog->findChild<QLabel*>(QStringLiteral("connectionResult"));
  auto* test = FindButton(dialog, QStringLiteral("Test Connection"));
  ASSERT_TRUE(kind && address && key && result && test);
  EXPECT_EQ(kind->itemText(0), QStringLiteral("Ollama"));
  EXPECT_EQ(kind->itemText(1), QStringLiteral("OpenAI-compatible"));
  EXPECT_EQ(kind->accessibleName(), QStringLiteral("Server kind:"));
  EXPECT_EQ(key->accessibleName(), QStringLiteral("API key:"));
  EXPECT_EQ(key->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(key->isEnabled()) << "no key for Ollama";

  kind->setCurrentIndex(1);
  EXPECT_TRUE(key->isEnabled());
  address->setText(QString::fromStdString(fake_.baseUrl()));
  // The wrong key comes first to show that the fake does check keys. It also leaves a refusal in
  // the label, so the success awaited below cannot be old text.
  key->setText(QStringLiteral("sk-wrong"));
  test->click();
  EXPECT_TRUE(WaitUntil(
      [&] { return result->text().startsWith(QStringLiteral("✗ the server refused the API key")); },
      15s))
      << result->text().toStdString();
  key->setText(QString::fromStdString(kKey));
  test->click();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return result->text() ==
               QStringLiteral("✓ An OpenAI-compatible server answered: 2 models.");
      },
      15s))
      << result->text().toStdString();

  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
  // The order matters: calls queued by the click run first, then the saving thread is waited for,
  // and only then is the file read back.
  DrainQueuedCalls();
  app::finishPreferenceSaves(); // saves run on their own thread
  EXPECT_EQ(config::LoadPreferences().ModelServerKind, "openai");
  ask(running_->window(), "which server?");
  EXPECT_TRUE(answered("which server?")) << OutputPlainText().toStdString();
  // back() is the last request recorded, so it is read after answered(); before that it could
  // still be one made by the connection test.
  EXPECT_EQ(fake_.requests().back().path, "/v1/chat/completions");
  EXPECT_EQ(fake_.requests().back().header("Authorization"), "Bearer " + kKey);

  // No Secret Service on this bus: kept for this run only, and the dialog says so.
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* keeping = dialog->findChild<QLabel*>(QStringLiteral("keyKeepingNote"));
  ASSERT_NE(keeping, nullptr);
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Visibility is checked as well as the text, because a hidden label can hold the same
        // words.
        return keeping->isVisible() &&
               keeping->text() ==
                   QStringLiteral("No Secret Service answered: the API key is kept for this run "
                                  "only.");
      },
      15s))
      << keeping->text().toStdString();
  dialog->reject();
  // Background work ends before the scan, so nothing it writes can arrive after the files were
  // read.
  EXPECT_TRUE(app::waitForRequestTasks(30s));
  const QString home = QString::fromStdString(running_->home().path());
  EXPECT_EQ(filesHolding(home, kKey), QStringList());
}

TEST_F(OpenAIServer, TheEnvironmentChoosesTheServerAndKeyForOneRunAndTheDialogSaysSo) {
  fake_.setApiKey(kKey);
  // These override the fixture's unset values and end with the test body, before TearDown()
  // destroys the app.
  ScopedEnv baseUrl("OPENAI_BASE_URL", fake_.baseUrl());
  ScopedEnv key("OPENAI_API_KEY", kKey);
  start();
  // The dialog has not been opened yet, so an answer shows that OPENAI_BASE_URL wins over the
  // address given in SetUp().
  ask(running_->window(), "from the environment?");
  EXPECT_TRUE(answered("from the environment?")) << OutputPlainText().toStdString();
  EXPECT_EQ(fake_.requests().back().header("Authorization"), "Bearer " + kKey);

  QDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  auto* urlNote = dialog->findChild<QLabel*>(QStringLiteral("openAIEnvironmentNote"));
  auto* keyNote = dialog->findChild<QLabel*>(QStringLiteral("keyEnvironmentNote"));
  ASSERT_TRUE(urlNote && keyNote);
  EXPECT_TRUE(urlNote->text().contains(QString::fromStdString(fake_.baseUrl())));
  EXPECT_EQ(keyNote->text(),
            QStringLiteral("OPENAI_API_KEY is set: while it is set, its key is used instead of "
                           "the one saved here."));
  // The environment's key is never put into the field.
  EXPECT_TRUE(dialog->findChild<QLineEdit*>(QStringLiteral("apiKeyEntry"))->text().isEmpty());
  dialog->reject();
}

} // namespace
