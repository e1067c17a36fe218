/*
 * Drives the setup screen in a real window while what it would do to the machine is replaced. The
 * fixture's show() gives the screen a private directory as search path, a shell script as package
 * installer, short delays and callbacks that write to a shared log instead of restarting. Tests
 * press buttons by object name, wait for the background work, then compare labels, Details text
 * and logged events. The time limit and the language command must be set before show(), which
 * copies them. The last test checks platform detection without a window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QThreadPool>
#include <filesystem>
#include <memory>

#include "setup/gui_installer.h"
#include "support/temp_home.h"
#include "support/ui_wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::WaitUntil;

// What the screen did to the process, in order; every entry is made on the UI thread.
struct ProcessLog {
  // A full success reads "mark", "start <path>", "exit 0": the setup is recorded before the new
  // program is started, and the old process ends last.
  std::vector<std::string> events;
  std::string pathError; // non-empty: the executable path cannot be found
};

class SetupScreenTest : public testing::Test {
protected:
  // Tools are real files in a private bin directory, which is all of PATH; the fixed candidate
  // places are moved under the same tree.
  void installTool(const std::string& name) const {
    const std::string file = tools_.path().toStdString() + "/bin/" + name;
    fs::create_directories(fs::path(file).parent_path());
    testing_support::WriteFile(file, "#!/bin/sh\nexit 0\n");
    fs::permissions(file, fs::perms::owner_all);
  }

  std::shared_ptr<setup::ModernSetupUI> show(bool withCallback = true,
                                             setup::InstallPlatform platform = {}) {
    setup::PresenceLookup lookup{.searchPath = tools_.path().toStdString() + "/bin",
                                 .user = "alice",
                                 .candidateRoot = tools_.path().toStdString()};
    setup::SetupScreenOptions options;
    // Looked up anew on every call, so tools that a test or its script adds after show() are found
    // by the next check.
    options.missingTools = [lookup] { return setup::GetMissingDependencyNames(lookup); };
    // The callbacks hold the log by shared pointer and not through `this`, so one that runs late
    // still has a log to write to.
    options.markSetupCompleted = [log = log_] { log->events.push_back("mark"); };
    options.restart = {
        .executablePath = [log = log_]() -> std::expected<std::string, std::string> {
          if (!log->pathError.empty()) {
            return std::unexpected(log->pathError);
          }
          return std::string("/opt/tarnwhistle/bin/tarnwhistle");
        },
        .startProgram =
            [log = log_](const std::string& path) { log->events.push_back("start " + path); },
        .exitProcess =
            [log = log_](int status) { log->events.push_back("exit " + std::to_string(status)); },
    };
    // Short enough for quick tests, but not zero: assertions right after a click can still see the
    // disabled buttons and the status text before the work goes on.
    options.delays = {
        .afterInstall = 20ms, .beforeCheck = 20ms, .beforeRestart = 20ms, .restartNotice = 20ms};
    // Never the machine's own pkexec: a stand-in "installer" that the tests write.
    options.installPlatform = [platform] { return platform; };
    options.tesseractInstall = {tools_.path().toStdString() + "/apt-install", "install", "-y",
                                "tesseract-ocr"};
    options.installTimeout = installTimeout_;
    options.languageInstallCommand = [command = languageCommand_] { return command; };
    std::function<void()> onComplete;
    if (withCallback) {
      onComplete = [this] { ++completions_; };
    }
    return setup::ShowModernSetupScreen(qApp, &window_, onComplete, std::move(options));
  }

  // Null when there is no such widget, which tests use to see that Skip removed the old ones.
  // status() and terminal() follow the pointer without asking, so they need the screen still in
  // place.
  template <typename T> T* find(const char* name) {
    return window_.findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  QString status() { return find<QLabel>("statusLabel")->text(); }
  QString terminal() { return find<QTextBrowser>("terminalText")->toPlainText().trimmed(); }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

  void TearDown() override {
    // Let background tasks finish before the window and the log go.
    WaitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
    // A task may have queued calls to the UI thread just before it ended, so the queue is emptied
    // after the pool is idle and not before.
    testing_support::DrainQueuedCalls();
  }

  // The stand-in for pkexec apt-get: `script` runs as /bin/sh with the arguments it was given.
  void installer(const std::string& script) const {
    const std::string file = tools_.path().toStdString() + "/apt-install";
    testing_support::WriteFile(file, "#!/bin/sh\n" + script);
    // The file is started as a program of its own, which needs the execute bit.
    fs::permissions(file, fs::perms::owner_all);
  }

  std::chrono::milliseconds installTimeout_ = std::chrono::minutes(10);
  std::string languageCommand_;
  QTemporaryDir tools_;
  QMainWindow window_;
  // Members are destroyed from the bottom up: the window goes before the directory that holds its
  // tools, and the callbacks' copies of this pointer keep the log alive until the last of them is
  // gone.
  std::shared_ptr<ProcessLog> log_ = std::make_shared<ProcessLog>();
  int completions_ = 0;
};

TEST_F(SetupScreenTest, LaysOutTheScreenWithWhatIsMissing) {
  installTool("tesseract");
  show();

  EXPECT_EQ(window_.windowTitle(), "Tarnwhistle - Setup");
  EXPECT_EQ(window_.size(), QSize(600, 400));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(find<QLabel>("setupTitle")->text(), "Tarnwhistle Setup");
  EXPECT_TRUE(find<QLabel>("setupTitle")->font().bold());
  EXPECT_EQ(status(), "Install Tarnwhistle");
  EXPECT_EQ(find<QLabel>("dependencyLabel")->text(), "Missing: Ollama");
  EXPECT_TRUE(find<QLabel>("dependencyLabel")->font().italic());
  EXPECT_EQ(find<QProgressBar>("progressBar")->value(), 0);
  EXPECT_FALSE(find<QTextBrowser>("terminalText")->isVisible());
  EXPECT_EQ(terminal(), "Ready to install dependencies...");

  const std::pair<const char*, const char*> buttons[] = {{"terminalToggle", "▼ Details"},
                                                         {"installButton", "Install"},
                                                         {"checkButton", "Check"},
                                                         {"skipButton", "Skip && Start"}};
  for (const auto& [name, text] : buttons) {
    ASSERT_NE(button(name), nullptr) << name;
    EXPECT_EQ(button(name)->text(), QString::fromUtf8(text));
    EXPECT_TRUE(button(name)->isEnabled()) << name;
  }
  EXPECT_EQ(button("installButton")->property("importance").toString(), "high");
  EXPECT_EQ(button("checkButton")->property("importance").toString(), "medium");
  EXPECT_EQ(button("skipButton")->property("importance").toString(), "low");
  // Left to right in the documented order.
  EXPECT_LT(button("installButton")->x(), button("checkButton")->x());
  EXPECT_LT(button("checkButton")->x(), button("skipButton")->x());
}

TEST_F(SetupScreenTest, SaysSoWhenNothingIsMissing) {
  installTool("tesseract");
  installTool("ollama");
  show();
  EXPECT_EQ(find<QLabel>("dependencyLabel")->text(), "All dependencies are installed");
}

// The lines are added while the pane is closed, and they take the place of "Ready to install
// dependencies...", which is gone from the text compared below.
TEST_F(SetupScreenTest, DetailsOpensAndClosesThePaneThatCollectsLinesWhileClosed) {
  auto ui = show();
  ui->appendTerminal("first line\n");
  ui->appendTerminal("second line\n");
  testing_support::DrainQueuedCalls();

  click("terminalToggle");
  EXPECT_EQ(button("terminalToggle")->text(), "▲ Hide");
  EXPECT_TRUE(find<QTextBrowser>("terminalText")->isVisible());
  EXPECT_GE(find<QTextBrowser>("terminalText")->width(), 550);
  EXPECT_EQ(terminal(), "first line\nsecond line");

  click("terminalToggle");
  EXPECT_EQ(button("terminalToggle")->text(), "▼ Details");
  EXPECT_FALSE(find<QTextBrowser>("terminalText")->isVisible());
}

// Two rounds show that the button can be pressed again and that each round adds its text below the
// last instead of clearing the pane.
TEST_F(SetupScreenTest, InstallPrintsTheCommandsAndOffersARetryWhileSomethingIsMissing) {
  installTool("tesseract");
  show();

  for (int attempt = 0; attempt < 2; ++attempt) {
    click("installButton");
    EXPECT_FALSE(button("installButton")->isEnabled());
    EXPECT_FALSE(button("skipButton")->isEnabled());
    EXPECT_TRUE(button("checkButton")->isEnabled());
    EXPECT_EQ(status(), "Installing Tarnwhistle...");
    EXPECT_EQ(find<QProgressBar>("progressBar")->value(), 100); // 0.1 of the bar

    ASSERT_TRUE(WaitUntil([&] { return button("installButton")->isEnabled(); }));
    EXPECT_EQ(button("installButton")->text(), "Retry Installation");
    EXPECT_TRUE(button("skipButton")->isEnabled());
    EXPECT_EQ(status(), "Still missing: Ollama");
  }
  // Only what is missing, with the official command to copy; tesseract is there.
  const QString once = "🚀 Starting installation process...\n"
                       "Ollama is installed with its official script. Run this command in a "
                       "terminal (\"Copy Command\" copies it):\n"
                       "curl -fsSL https://ollama.com/install.sh | sh\n"
                       "⚠️ Some dependencies still missing: Ollama\n"
                       "You may need to restart the terminal or run commands manually.\n";
  // terminal() trims the end of the text, so the expected text must lose its last line break too.
  EXPECT_EQ(terminal(), (once + once).trimmed());
  EXPECT_FALSE(button("copyCommandButton")->isHidden());
  EXPECT_TRUE(log_->events.empty());
}

// The tools come after show(), so the screen starts out with both missing and Install succeeds
// only because it looks again.
TEST_F(SetupScreenTest, InstallThatFindsEverythingMarksTheSetupAndRestarts) {
  show();
  installTool("tesseract");
  installTool("ollama");

  click("installButton");
  ASSERT_TRUE(WaitUntil([&] { return log_->events.size() == 3; }));
  EXPECT_EQ(log_->events,
            (std::vector<std::string>{"mark", "start /opt/tarnwhistle/bin/tarnwhistle", "exit 0"}));
  EXPECT_EQ(status(), "Tarnwhistle installed successfully!");
  // Nothing to install, so no command to run.
  EXPECT_TRUE(terminal().endsWith("🚀 Starting installation process...\n"
                                  "✅ All dependencies are now available!\n"
                                  "🚀 Starting Tarnwhistle...\n"
                                  "🔄 Restarting application..."))
      << terminal().toStdString();
  EXPECT_FALSE(button("installButton")->isEnabled());
  EXPECT_FALSE(button("skipButton")->isEnabled());
}

TEST_F(SetupScreenTest, CheckReportsWhatIsStillMissingAndCanBePressedAgain) {
  show();
  click("checkButton");
  EXPECT_FALSE(button("checkButton")->isEnabled());
  EXPECT_EQ(status(), "Checking dependencies...");

  ASSERT_TRUE(WaitUntil([&] { return button("checkButton")->isEnabled(); }));
  EXPECT_EQ(status(), "Missing: Ollama, Tesseract");
  EXPECT_EQ(terminal(), "❌ Still missing: Ollama, Tesseract");
  EXPECT_TRUE(log_->events.empty());
}

TEST_F(SetupScreenTest, CheckThatFindsEverythingMarksTheSetupAndRestarts) {
  show();
  installTool("tesseract");
  installTool("ollama");

  click("checkButton");
  ASSERT_TRUE(WaitUntil([&] { return log_->events.size() == 3; }));
  EXPECT_EQ(log_->events,
            (std::vector<std::string>{"mark", "start /opt/tarnwhistle/bin/tarnwhistle", "exit 0"}));
  EXPECT_EQ(status(), "All dependencies are installed!");
  EXPECT_EQ(terminal(),
            "✅ All dependencies found!\n🚀 Starting Tarnwhistle...\n🔄 Restarting application...");
  EXPECT_FALSE(button("checkButton")->isEnabled());
}

// The setup is marked before the path is looked up, so the log holds "mark" even though the
// restart fails. Without a path nothing is started and the process is not ended; Check is enabled
// again.
TEST_F(SetupScreenTest, RestartWithoutAnExecutablePathLeavesTheScreenUsable) {
  log_->pathError = "readlink /proc/self/exe: no such file or directory";
  installTool("tesseract");
  installTool("ollama");
  show();

  click("checkButton");
  ASSERT_TRUE(WaitUntil([&] { return button("checkButton")->isEnabled(); }));
  EXPECT_EQ(log_->events, std::vector<std::string>{"mark"});
  EXPECT_TRUE(terminal().endsWith(
      "❌ Could not get executable path: readlink /proc/self/exe: no such file or directory"));
  EXPECT_EQ(window_.windowTitle(), "Tarnwhistle - Setup");
}

TEST_F(SetupScreenTest, SkipEmptiesTheWindowAndCallsBackOnce) {
  show();
  click("skipButton");
  testing_support::DrainQueuedCalls();

  EXPECT_EQ(completions_, 1);
  ASSERT_NE(window_.centralWidget(), nullptr);
  EXPECT_TRUE(window_.centralWidget()->children().size() == 1); // just its empty layout
  EXPECT_EQ(button("installButton"), nullptr);
}

TEST_F(SetupScreenTest, SkipWithoutCallbackLeavesAnEmptyWindow) {
  show(/*withCallback=*/false);
  click("skipButton");
  testing_support::DrainQueuedCalls();
  EXPECT_EQ(button("skipButton"), nullptr);
  EXPECT_EQ(window_.centralWidget()->findChildren<QWidget*>().size(), 0);
}

// Skip is pressed right after Check, with the 20 ms pause before the check still to pass, so the
// check ends when its labels and buttons are gone. It must manage without them and still mark the
// setup and restart.
TEST_F(SetupScreenTest, ACheckStillRunningAfterSkipStillRestarts) {
  show();
  installTool("tesseract");
  installTool("ollama");
  click("checkButton");
  click("skipButton");
  testing_support::DrainQueuedCalls();
  EXPECT_EQ(completions_, 1);

  ASSERT_TRUE(WaitUntil([&] { return log_->events.size() == 3; }));
  EXPECT_EQ(log_->events.front(), "mark");
  EXPECT_EQ(log_->events.back(), "exit 0");
}

// With this platform Install runs the tesseractInstall command and streams its output, while
// Ollama is still left to the user as a command to copy.
constexpr setup::InstallPlatform kDebianWithPkexec{.debianLike = true, .hasPkexec = true};

// The script prints lines that look like Markdown, which must appear literally in Details, then
// sleeps a second so that "args:" can be seen before "done" exists. "done" goes to stderr, and the
// expected text has both streams in one pane. The script creates tesseract itself, so the check
// afterwards finds nothing missing.
TEST_F(SetupScreenTest, OnDebianInstallRunsTheShownCommandAndStreamsItsOutput) {
  installer("echo \"args: $*\"\necho '```'\necho '![x](/dev/zero)'\nsleep 1\necho done >&2\n"
            "touch '" +
            tools_.path().toStdString() + "/bin/tesseract'\nchmod +x '" +
            tools_.path().toStdString() + "/bin/tesseract'\n");
  // This also creates the bin directory, without which the script's touch would fail.
  installTool("ollama");
  show(true, kDebianWithPkexec);
  click("installButton");
  // The command stands in Details before its output, which arrives while it still runs.
  ASSERT_TRUE(WaitUntil([&] { return terminal().contains("args:"); }));
  EXPECT_TRUE(find<QTextBrowser>("terminalText")->isVisible());
  EXPECT_FALSE(terminal().contains("done"));
  EXPECT_GT(find<QProgressBar>("progressBar")->value(), 100);
  ASSERT_TRUE(WaitUntil([&] { return !log_->events.empty(); }));
  const QString text = terminal();
  EXPECT_TRUE(text.startsWith("🚀 Starting installation process...\nRunning: " + tools_.path() +
                              "/apt-install install -y tesseract-ocr\n"
                              "args: install -y tesseract-ocr\n```\n![x](/dev/zero)\ndone\n"
                              "✅ tesseract-ocr was installed."))
      << text.toStdString();
  EXPECT_FALSE(button("copyCommandButton")->isVisible()); // Ollama was there already
  EXPECT_EQ(log_->events.front(), "mark");
}

// A failed package installation does not end the run: its exit status is reported and the hint for
// Ollama follows. Both tools are still missing then, so the Install button comes back.
TEST_F(SetupScreenTest, OnDebianOllamaGetsItsCommandToCopyAndFailuresAreSaid) {
  installer("echo 'E: Unable to locate package'\nexit 100\n");
  show(true, kDebianWithPkexec);
  click("installButton");
  ASSERT_TRUE(WaitUntil([&] { return button("installButton")->isEnabled(); }));
  const QString text = terminal();
  EXPECT_TRUE(text.contains("E: Unable to locate package\n❌ The installation failed (exit status "
                            "100).\nOllama is installed with its official script."))
      << text.toStdString();
  EXPECT_TRUE(text.contains("curl -fsSL https://ollama.com/install.sh | sh"));
  EXPECT_FALSE(text.contains("not fully implemented"));
  ASSERT_TRUE(button("copyCommandButton")->isVisible());
  click("copyCommandButton");
  // Exactly the command, with no line break at the end that could run it as soon as it is pasted
  // into a terminal.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "curl -fsSL https://ollama.com/install.sh | sh");
  EXPECT_EQ(status(), "Still missing: Ollama, Tesseract");
}

// Language data comes in packages of its own; the hint names them on every platform.
class LanguageHintTest : public SetupScreenTest,
                         public ::testing::WithParamInterface<setup::InstallPlatform> {};

// Ollama is left missing, so the run ends with Install enabled again, which the wait below needs,
// instead of a restart.
TEST_P(LanguageHintTest, TheInstallHintsNameThePackagesOfChosenMissingLanguages) {
  languageCommand_ = "sudo apt-get install tesseract-ocr-deu";
  installer("exit 0\n");
  installTool("tesseract");
  show(true, GetParam());
  click("installButton");
  ASSERT_TRUE(WaitUntil([&] { return button("installButton")->isEnabled(); }));
  EXPECT_TRUE(terminal().contains("The chosen OCR languages need their data installed:\n"
                                  "sudo apt-get install tesseract-ocr-deu\n"))
      << terminal().toStdString();
}

// One run without and one with the Debian installer, since the hint must not depend on it.
INSTANTIATE_TEST_SUITE_P(Platforms, LanguageHintTest,
                         ::testing::Values(setup::InstallPlatform{}, kDebianWithPkexec));

// `exec` lets sleep take the place of the shell, so stopping the started process stops the sleep
// itself and leaves no child holding the output open.
TEST_F(SetupScreenTest, OnDebianAnInstallationPastItsLimitIsStopped) {
  installer("echo started\nexec sleep 60\n");
  installTool("ollama");
  installTimeout_ = 1500ms;
  show(true, kDebianWithPkexec);
  const auto started = std::chrono::steady_clock::now();
  click("installButton");
  ASSERT_TRUE(WaitUntil([&] { return button("installButton")->isEnabled(); }));
  // Well below the script's 60 seconds, so passing means that the script was stopped and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  // The message counts whole minutes: 1500 ms is 0 of them, as the remainder is dropped.
  EXPECT_TRUE(
      terminal().contains("started\n⏱️ The installation did not finish within 0 minutes "
                          "and was stopped."))
      << terminal().toStdString();
}

// hasPkexec follows from the search path and debianLike from the os-release text, independently of
// each other: the first two calls find no pkexec although the text says Debian.
TEST(InstallPlatform, DebianAndUbuntuFamiliesWithPkexecOnly) {
  QTemporaryDir dir;
  const std::string bin = dir.path().toStdString();
  EXPECT_FALSE(setup::DetectInstallPlatform("ID=debian\n", bin).hasPkexec);
  fs::create_directories(bin + "/pkexec"); // a directory is no program
  EXPECT_FALSE(setup::DetectInstallPlatform("ID=debian\n", bin).hasPkexec);
  fs::remove(bin + "/pkexec");
  testing_support::WriteFile(bin + "/pkexec", "#!/bin/sh\n");
  fs::permissions(bin + "/pkexec", fs::perms::owner_all);
  EXPECT_TRUE(setup::DetectInstallPlatform("ID=debian\n", "/nowhere:" + bin).hasPkexec);
  // ID or a word of ID_LIKE must name the family: "ubuntu debian" makes linuxmint count, while
  // "rhel centos" does not do so for fedora. Quotes around the value make no difference, and an
  // empty text is not Debian-like.
  for (const auto& [osRelease, debianLike] : std::vector<std::pair<std::string, bool>>{
           {"ID=debian\n", true},
           {"NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", true},
           {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", true},
           {"ID=fedora\nID_LIKE=\"rhel centos\"\n", false},
           {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", false},
           {"", false}}) {
    EXPECT_EQ(setup::DetectInstallPlatform(osRelease, bin).debianLike, debianLike) << osRelease;
  }
  // The screen tests above put a script in place of this command, so its exact words are checked
  // here.
  EXPECT_EQ(setup::JoinArguments(setup::kTesseractInstallArguments),
            "pkexec apt-get install -y tesseract-ocr");
}

} // namespace
