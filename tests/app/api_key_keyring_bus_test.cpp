// The API key on a real Secret Service: gnome-keyring-daemon, unlocked, on this test's private
// session bus. Saved from the dialog, the key is found there, and no byte of it is under
// ~/.tarnwhistle or in the log.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <chrono>
#include <memory>
#include <optional>
#include <qt6keychain/keychain.h>
#include <string>

#include "app/common/request_tasks.h"
#include "app/models/model_selection.h"
#include "app_test_helpers.h"
#include "support/dialog_driver.h"
#include "support/fake_openai.h"
#include "support/scoped_env.h"
#include "support/stdout_capture.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Follows an API key from the settings dialog into a real Secret Service and checks that it stays
// out of the program's own files and output. The test clears the environment's server settings,
// starts the program under a temporary home, starts and unlocks a keyring there, and saves the key
// through the dialog. It reads the key back with a keychain job of its own, not through the
// program's code. The searches come last, after the program has shut down, so they also cover what
// it writes on its way out.
const std::string kKey = "sk-keyring-8126-only-in-the-secret-service";

QStringList filesHolding(const QString& directory, const std::string& secret) {
  QStringList holding;
  // Hidden entries are asked for explicitly because the iterator leaves them out by default. A
  // file that cannot be opened is passed over.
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

// What the Secret Service holds for the program's key, read the way any other client would.
std::optional<std::string> keyInSecretService() {
  QKeychain::ReadPasswordJob job(QStringLiteral("Tarnwhistle"));
  // The job lives on the stack, while keychain jobs by default delete themselves when finished.
  job.setAutoDelete(false);
  job.setKey(QStringLiteral("openai-api-key"));
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  // Turns the asynchronous read into a blocking one; the finished signal, connected before the
  // start, ends the loop.
  loop.exec();
  // Every error, a missing entry included, becomes an empty optional, which never equals the key,
  // so a caller can simply poll.
  if (job.error() != QKeychain::NoError) {
    return std::nullopt;
  }
  return job.textData().toStdString();
}

TEST(ApiKeyKeyring, TheSavedKeyLivesInTheSecretServiceAndNowhereElse) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  ScopedEnv ollamaHost("OLLAMA_HOST", std::nullopt);
  ScopedEnv baseUrl("OPENAI_BASE_URL", std::nullopt);
  ScopedEnv environmentKey("OPENAI_API_KEY", std::nullopt);
  FakeOpenAI fake;
  fake.setModels({{"llama-3.1-8b", false}});
  app::setModelServerOptions({.baseUrl = "http://127.0.0.1:9", .timeout = 10s});
  // Starts before the program does, so its start-up output is searched too.
  StdoutCapture log;
  auto running = std::make_unique<RunningApp>("\"selected_model\": \"llama-3.1-8b\"");
  const QString home = QString::fromStdString(running->home().path());
  // The keyring's files go under the temporary HOME.
  ScopedEnv dataHome("XDG_DATA_HOME", (home + "/.local/share").toStdString());
  // Both variables need the program's home path, and must be set before the daemon starts because
  // it inherits them.
  ScopedEnv runtime("XDG_RUNTIME_DIR", home.toStdString());

  QProcess keyring;
  keyring.start(QStringLiteral("gnome-keyring-daemon"),
                {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                 QStringLiteral("--components=secrets")});
  ASSERT_TRUE(keyring.waitForStarted());
  // The daemon takes the unlock password from its standard input, and closing the channel marks
  // its end.
  keyring.write("pw");
  keyring.closeWriteChannel();
  // A started process has not necessarily claimed its bus name yet; saving earlier could find no
  // service.
  ASSERT_TRUE(WaitUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.secrets"));
      },
      20s));

  FindMenuAction(running->window(), "Settings", "Model Server...")->trigger();
  auto* dialog = WaitForTopLevel<QDialog>();
  ASSERT_NE(dialog, nullptr);
  // Chosen by position, so it depends on the order of the entries in the dialog.
  dialog->findChild<QComboBox*>(QStringLiteral("serverKindChoice"))->setCurrentIndex(1);
  dialog->findChild<QLineEdit*>(QStringLiteral("modelServerEntry"))
      ->setText(QString::fromStdString(fake.baseUrl()));
  dialog->findChild<QLineEdit*>(QStringLiteral("apiKeyEntry"))
      ->setText(QString::fromStdString(kKey));
  dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
  // The save finishes some time after the click, so the service is asked again until the key is
  // there.
  EXPECT_TRUE(WaitUntil([] { return keyInSecretService() == kKey; }, 20s));

  // Reopened, the dialog says where the key is kept and holds it (hidden) in its field.
  FindMenuAction(running->window(), "Settings", "Model Server...")->trigger();
  dialog = WaitForTopLevel<QDialog>();
  ASSERT_NE(dialog, nullptr);
  auto* keeping = dialog->findChild<QLabel*>(QStringLiteral("keyKeepingNote"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return keeping->text() ==
               QStringLiteral("The API key is kept in the desktop's Secret Service.");
      },
      15s))
      << keeping->text().toStdString();
  // Closes the dialog without saving a second time.
  dialog->reject();
  EXPECT_TRUE(app::waitForRequestTasks(30s));
  running.reset();
  app::setModelServerOptions({});

  // Only the program's own directory is searched, since the keyring keeps its files elsewhere
  // under the same home.
  EXPECT_EQ(filesHolding(home + "/.tarnwhistle", kKey), QStringList());
  EXPECT_EQ(log.stop().find(kKey), std::string::npos);
  keyring.terminate();
  keyring.waitForFinished();
}

} // namespace
