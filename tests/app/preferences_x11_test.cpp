// Settings saved on the real program while another process holds the preferences file's lock:
// the window keeps answering, a save that cannot be made is said, and the check mark shows what
// is in force, which is what the file holds.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <chrono>
#include <optional>
#include <string>

#include "app_test_helpers.h"
#include "program_helpers.h"
#include "support/atspi_driver.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/ui_wait.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct Seen {
  bool answered = false;       // the program's controls could be read at all
  std::optional<bool> checked; // the menu item's check mark
  bool failureSaid = false;    // a control says the setting could not be saved
  bool errorShown = false;     // an error dialog is up, whatever it says
};

Seen look(qint64 pid, const QString& item) {
  Seen seen;
  for (const QString& line : RunAtspiDriver({"dump", QString::number(pid)}).split(u'\n')) {
    const QJsonObject control = QJsonDocument::fromJson(line.toUtf8()).object();
    if (control.isEmpty()) {
      continue;
    }
    seen.answered = true;
    if (control["role"].toString() == "menu item" && control["name"].toString() == item) {
      seen.checked = control["checked"].toBool();
    }
    if (control["name"].toString() == "Error" && control["role"].toString() != "menu item") {
      seen.errorShown = true;
    }
    if (control["name"].toString().contains("could not be saved") ||
        control["text"].toString().contains("could not be saved")) {
      seen.failureSaid = true;
    }
  }
  return seen;
}

// Another copy of the program, as far as the lock goes: `flock` holding it until its input is
// closed (the command it runs inherits the lock, so killing `flock` alone would not free it).
class LockHolder {
public:
  explicit LockHolder(const QString& lockFile) {
    holder_.start("flock", {"-n", lockFile, "-c", "echo held; read nothing"});
    held_ = holder_.waitForReadyRead(10000) && holder_.readAll().startsWith("held");
  }
  ~LockHolder() { release(); }
  bool held() const { return held_; }
  void release() {
    if (holder_.state() != QProcess::NotRunning) {
      holder_.closeWriteChannel();
      if (!holder_.waitForFinished(10000)) {
        holder_.kill();
        holder_.waitForFinished();
      }
    }
  }

private:
  QProcess holder_;
  bool held_ = false;
};

class Preferences : public ::testing::Test {
protected:
  void SetUp() override {
    RunAtspiDriver({"pids", "warm-up"});
    fake_.setModelNames({"llama3.2:3b"});
    program_.writeSettings(R"({"setup_completed": true, "selected_model": "llama3.2:3b"})");
    QDir(program_.home()).mkpath(".tarnwhistle");
    WriteFile(preferencesFile().toStdString(), R"({"model_server": ")" + fake_.baseUrl() + "\"}\n");
    WriteFakeOllama(program_.toolDirectory());
    program_.start();
    ASSERT_TRUE(program_.waitForWindow("Tarnwhistle")) << program_.standardError().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return look(pid(), kRemember).checked.has_value(); }, 30s));
  }

  QString preferencesFile() const { return program_.home() + "/.tarnwhistle/preferences.json"; }
  qint64 pid() { return program_.processId(); }
  std::optional<bool> saved(const char* key) {
    const QJsonObject file =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(ReadFileOrEmpty(preferencesFile().toStdString())))
            .object();
    return file.contains(key) ? std::optional<bool>(file[key].toBool()) : std::nullopt;
  }
  bool pressItem(const QString& name) {
    int status = -1;
    RunAtspiDriver({"press", QString::number(pid()), name, "menu item"}, &status);
    return status == 0;
  }

  static constexpr const char* kRemember = "Remember Conversation";
  ScopedEnv accessibility_{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  FakeOllama fake_;
  RealProgram program_;
};

TEST_F(Preferences, ASaveWaitingForTheLockLeavesTheWindowAnsweringAndAFailedOneIsTakenBack) {
  ASSERT_EQ(look(pid(), kRemember).checked, false);
  LockHolder holder(preferencesFile() + ".lock");
  ASSERT_TRUE(holder.held());

  // The save waits for the lock (up to seconds) on a thread of its own: the item is switched and
  // the window answers the very next question, before the save has given up.
  ASSERT_TRUE(pressItem(kRemember));
  const Seen meanwhile = look(pid(), kRemember);
  EXPECT_TRUE(meanwhile.answered);
  EXPECT_FALSE(meanwhile.errorShown) << "the window was held up until the save gave up";
  EXPECT_EQ(meanwhile.checked, true) << "in force while it is being saved";

  // It gives up: said, and the mark is back to what the file holds.
  ASSERT_TRUE(WaitUntil([&] { return look(pid(), kRemember).failureSaid; }, 30s));
  const Seen after = look(pid(), kRemember);
  EXPECT_TRUE(after.errorShown) << "said in an error dialog";
  EXPECT_EQ(after.checked, false);
  EXPECT_NE(saved("remember_conversation"), true);
  EXPECT_TRUE(program_.running());

  // Once the lock is free, a switch is saved and its mark stays.
  holder.release();
  int status = -1;
  RunAtspiDriver({"press", QString::number(pid()), "OK"}, &status);
  EXPECT_EQ(status, 0) << "the error dialog's button";
  ASSERT_TRUE(pressItem("Keep History"));
  EXPECT_TRUE(WaitUntil([&] { return saved("keep_history") == false; }, 20s));
  EXPECT_EQ(look(pid(), "Keep History").checked, false);
  EXPECT_EQ(saved("remember_conversation"), false) << "the failed switch stays unsaved";
}

// Switched off and on again while the lock is held, then quit the moment it is free: both saves
// are made, in order, before the program ends.
TEST_F(Preferences, SavesAreMadeInOrderAndNoneIsLostAtQuit) {
  {
    LockHolder holder(preferencesFile() + ".lock");
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(pressItem("Keep History")); // off
    ASSERT_TRUE(pressItem("Keep History")); // on again
  }
  ASSERT_TRUE(pressItem("Quit"));
  EXPECT_EQ(program_.waitForExit(20000), 0);
  EXPECT_EQ(saved("keep_history"), true);
}

} // namespace
