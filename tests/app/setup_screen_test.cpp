#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThreadPool>
#include <cstdlib>

#include "app/common/app_state.h"
#include "app/models/model_selection.h"
#include "app/shell/setup_screen.h"
#include "app/shell/startup.h"
#include "app_test_helpers.h"
#include "config/settings.h"
#include "setup/installer.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

namespace {

using testing_support::WaitUntil;

// The program as a first-time user starts it: an empty HOME and a PATH of the system directories
// plus a private tool directory that a test may fill.
class FirstStartTest : public testing::Test {
protected:
  void SetUp() override {
    if (setup::findExecutable("ollama")) {
      // A restart would end this test process; the flows below need Ollama to be missing.
      GTEST_SKIP() << "ollama is installed on this machine";
    }
    app::ResetState();
    // No model server answers either (another test's may listen on the default port).
    app::setModelServerOptions({.baseUrl = closed_.baseUrl()});
  }

  void TearDown() override {
    WaitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    testing_support::DrainQueuedCalls();
    delete window_;
    testing_support::DrainQueuedCalls();
    app::ResetState();
    app::setModelServerOptions({});
  }

  QMainWindow* start() {
    window_ = app::startTarnwhistle(*qApp);
    return window_;
  }

  template <typename T> T* find(const char* name) {
    return window_->findChild<T*>(QString::fromLatin1(name));
  }
  void click(const char* name) {
    auto* button = find<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }

  testing_support::ClosedPort closed_;
  testing_support::TempHome home_;
  const testing_support::ToolDirectory tools_{testing_support::ToolDirectory::Path::BeforeSystem};
  QMainWindow* window_ = nullptr;
};

TEST_F(FirstStartTest, SetupScreenLeadsToTheMainWindowThroughSkipAndStart) {
  start();
  EXPECT_EQ(window_->windowTitle(), "Tarnwhistle - Setup");
  EXPECT_EQ(find<QLabel>("dependencyLabel")->text(), "Missing: Ollama");

  click("terminalToggle");
  EXPECT_TRUE(find<QTextBrowser>("terminalText")->isVisible());

  click("installButton");
  ASSERT_TRUE(WaitUntil([&] { return find<QPushButton>("installButton")->isEnabled(); },
                        std::chrono::seconds(30)));
  EXPECT_EQ(find<QPushButton>("installButton")->text(), "Retry Installation");
  EXPECT_EQ(find<QLabel>("statusLabel")->text(), "Still missing: Ollama");
  // The official command to copy, for what is missing only.
  const QString details = find<QTextBrowser>("terminalText")->toPlainText();
  EXPECT_TRUE(details.contains("curl -fsSL https://ollama.com/install.sh | sh\n"));
  EXPECT_FALSE(details.contains("not fully implemented"));
  EXPECT_FALSE(find<QPushButton>("copyCommandButton")->isHidden());
  // The screen saves nothing until the user leaves it.
  EXPECT_EQ(testing_support::ReadFileOrEmpty(home_.configPath()), "");

  click("skipButton");
  testing_support::DrainQueuedCalls();
  EXPECT_EQ(window_->windowTitle(), "Tarnwhistle");
  EXPECT_EQ(window_->size(), QSize(800, 700));
  EXPECT_NE(testing_support::FindButton(window_, QStringLiteral("Send")), nullptr);
  EXPECT_EQ(find<QPushButton>("installButton"), nullptr);
  EXPECT_TRUE(app::state().appSettings->SetupCompleted);
  EXPECT_NE(testing_support::ReadFileOrEmpty(home_.configPath()).find("\"setup_completed\": true"),
            std::string::npos);
}

// Everything there, set-up never completed: the screen says nothing is missing and offers only to
// go on, with no Install button or install placeholder beside it.
TEST_F(FirstStartTest, WithNothingMissingTheScreenOffersOnlyToGoOn) {
  testing_support::FakeOllama server;
  app::setModelServerOptions({.baseUrl = server.baseUrl()});
  ASSERT_FALSE(app::requiredToolsMissing());
  start();
  ASSERT_EQ(window_->windowTitle(), "Tarnwhistle - Setup");
  EXPECT_EQ(find<QLabel>("dependencyLabel")->text(), "All dependencies are installed");
  EXPECT_NE(find<QLabel>("statusLabel")->text(), "Install Tarnwhistle");
  EXPECT_TRUE(find<QPushButton>("installButton")->isHidden());
  EXPECT_FALSE(find<QProgressBar>("progressBar")->isVisibleTo(window_)) << "nothing will progress";
  auto* skip = find<QPushButton>("skipButton");
  EXPECT_EQ(skip->property("importance").toString(), "high");
  EXPECT_TRUE(skip->isDefault());
  EXPECT_FALSE(find<QTextBrowser>("terminalText")->toPlainText().contains("Ready to install"));
  click("skipButton");
  testing_support::DrainQueuedCalls();
  EXPECT_EQ(window_->windowTitle(), "Tarnwhistle");
}

TEST_F(FirstStartTest, CheckKeepsTheScreenWhileOllamaIsMissing) {
  start();
  click("checkButton");
  ASSERT_TRUE(WaitUntil([&] { return find<QPushButton>("checkButton")->isEnabled(); }));
  EXPECT_EQ(find<QLabel>("statusLabel")->text(), "Missing: Ollama");
  EXPECT_EQ(window_->windowTitle(), "Tarnwhistle - Setup");
}

TEST_F(FirstStartTest, RequiredToolsFollowWhatIsOnPath) {
  EXPECT_TRUE(app::requiredToolsMissing());
  testing_support::WriteFakeOllama(tools_.path());
  EXPECT_FALSE(app::requiredToolsMissing());
}

// Ollama in a container or on another machine: no `ollama` command, but its server answers. The
// set-up's "Check" counts it as there, and a start after the set-up goes straight to the window.
TEST_F(FirstStartTest, AServerThatAnswersCountsAsOllama) {
  testing_support::FakeOllama server;
  app::setModelServerOptions({.baseUrl = server.baseUrl()});
  EXPECT_FALSE(app::requiredToolsMissing());
  home_.writeConfig(R"({"setup_completed": true})");
  start();
  EXPECT_EQ(window_->windowTitle(), "Tarnwhistle");
}

} // namespace
