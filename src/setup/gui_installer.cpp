/*
 * Builds the setup screen in the main window and carries out its actions: install what is missing,
 * check again, or go on without. Slow work runs on the global thread pool and hands every widget
 * change back to the UI thread as a closure, so the widgets and the Details text are touched on
 * that thread alone. An installation or check that finds nothing missing records the setup as done
 * and restarts the program; otherwise the buttons it disabled are enabled again. The button
 * handlers and background jobs share ownership of the screen object, so a shared_ptr must own it
 * before its content is built.
 */
#include "setup/gui_installer.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <thread>

#include "formatting/markdown_escape.h"
#include "formatting/safe_markdown_view.h"
#include "ui/button_importance.h"
#include "ui/layout_helpers.h"
#include "ui/ui_thread.h"
#include "ui/window_fit.h"

namespace setup {
namespace {

constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 400;
// The bar runs from 0 to 1; Qt's bar counts in integers.
constexpr int kProgressSteps = 1000;

// This text and the next one also serve as markers: appendNow compares the Details text with them
// to see whether any real output has arrived yet.
constexpr const char* kTerminalPlaceholder = "Ready to install dependencies...";
// When nothing is missing, the screen says so and offers only to go on.
constexpr const char* kNothingToInstall = "Nothing to install.";
constexpr const char* kReadyToStart = "Ready to start";

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) {
      joined += ", ";
    }
    joined += name;
  }
  return joined;
}

QLabel* centredLabel(const QString& text, const char* objectName) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(objectName));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

// Output that contains ``` stays text: the fence is longer than any run of backticks in it.
QString fenced(const std::string& text) {
  const QString fence = QString::fromStdString(formatting::codeFenceFor(text));
  return fence + QStringLiteral("\n") + QString::fromStdString(text) + QStringLiteral("\n") + fence;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Blocks the calling thread, so it belongs in the background jobs; on the UI thread it would
// freeze the window.
void sleepFor(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
}

} // namespace

// Only stores its arguments. Building the widgets needs shared_from_this, which does not work
// inside a constructor, so createUI does that afterwards.
ModernSetupUI::ModernSetupUI(QMainWindow* window, std::function<void()> onComplete,
                             SetupScreenOptions options)
    : window(window), onComplete(std::move(onComplete)), options_(std::move(options)) {}

// Runs `change` on the UI thread with this object as its argument. The captured shared_ptr keeps
// the object alive until then, but not the widgets, so each change must check the widget pointers
// it uses.
template <typename Change> void ModernSetupUI::onUiThread(Change change) {
  ui::runOnUiThread(
      QCoreApplication::instance(),
      [self = shared_from_this(), change = std::move(change)]() mutable { change(*self); });
}

void ModernSetupUI::createUI(QApplication* a) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("setupScreen"));
  auto* layout = new QVBoxLayout(content);

  auto* title = centredLabel(QStringLiteral("Tarnwhistle Setup"), "setupTitle");
  QFont titleFont = title->font();
  titleFont.setBold(true);
  title->setFont(titleFont);
  layout->addWidget(ui::padded(title));

  // Asked here on the UI thread, before the sections below are built: the terminal section and the
  // buttons both read nothingMissing_. Later checks do not update it.
  const auto missing = options_.missingTools();
  nothingMissing_ = missing.empty();
  statusLabel = centredLabel(nothingMissing_ ? QString::fromLatin1(kReadyToStart)
                                             : QStringLiteral("Install Tarnwhistle"),
                             "statusLabel");
  layout->addWidget(ui::padded(statusLabel));
  auto* dependencyLabel = centredLabel(
      missing.empty() ? QStringLiteral("All dependencies are installed")
                      : QStringLiteral("Missing: ") + QString::fromStdString(joinNames(missing)),
      "dependencyLabel");
  QFont italic = dependencyLabel->font();
  italic.setItalic(true);
  dependencyLabel->setFont(italic);
  layout->addWidget(ui::padded(dependencyLabel));
  if (!options_.notice.empty()) {
    auto* notice = centredLabel(QString::fromStdString(options_.notice), "sessionNotice");
    notice->setWordWrap(true);
    layout->addWidget(ui::padded(notice));
  }

  progressBar = new QProgressBar;
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setRange(0, kProgressSteps);
  progressBar->setValue(0);
  QWidget* progressRow = ui::padded(progressBar);
  progressRow->setVisible(!nothingMissing_); // no installation to follow
  layout->addWidget(progressRow);

  // The stretch factor of 1 gives spare height to the Details section instead of the labels and
  // buttons.
  layout->addWidget(createCompactTerminalSection(), 1);
  layout->addWidget(ui::padded(createButtons(a)));

  if (window) {
    // Taking the old content out first hands its ownership back to this code, and deleteLater
    // postpones its destruction until control returns to the event loop.
    QWidget* previous = window->takeCentralWidget();
    window->setCentralWidget(content);
    if (previous != nullptr) {
      previous->deleteLater();
    }
  }
}

QWidget* ModernSetupUI::createCompactTerminalSection() {
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("terminalCard"));
  auto* layout = new QVBoxLayout(card);

  auto* toggle = new QPushButton(QStringLiteral("▼ Details"));
  toggle->setObjectName(QStringLiteral("terminalToggle"));
  ui::setButtonImportance(toggle, ui::Importance::Low);
  layout->addWidget(toggle, 0, Qt::AlignHCenter);

  // Installer output is outside text: the answer panel's view shows it without raw HTML and never
  // loads or follows anything.
  auto* pane = new formatting::SafeMarkdownView;
  pane->setObjectName(QStringLiteral("terminalText"));
  pane->setMinimumSize(550, 80);
  pane->setLineWrapMode(QTextEdit::WidgetWidth);
  pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  pane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Kept without the fence, because later output has to be added inside it. The pane starts
  // hidden, in step with showTerminal being false, and still collects text while hidden.
  terminalPlain_ = nothingMissing_ ? kNothingToInstall : kTerminalPlaceholder;
  pane->showMarkdownNow(fenced(terminalPlain_));
  pane->hide();
  layout->addWidget(pane, 1);

  auto* copy = new QPushButton(QStringLiteral("Copy Command"));
  copy->setObjectName(QStringLiteral("copyCommandButton"));
  ui::setButtonImportance(copy, ui::Importance::Medium);
  copy->hide();
  QObject::connect(copy, &QPushButton::clicked, copy, [] {
    QGuiApplication::clipboard()->setText(QString::fromLatin1(kOllamaInstallCommand));
  });
  layout->addWidget(copy, 0, Qt::AlignHCenter);
  copyCommandBtn = copy;

  // The handler's shared_ptr keeps this object alive as long as the button exists. That makes no
  // ownership cycle, since the object holds its widgets only through QPointer, which does not own
  // them.
  QObject::connect(toggle, &QPushButton::clicked, toggle,
                   [self = shared_from_this()] { self->toggleTerminal(); });
  terminalToggle_ = toggle;
  terminalText = pane;
  terminalCard = card;
  return card;
}

void ModernSetupUI::toggleTerminal() {
  showTerminal = !showTerminal;
  if (terminalToggle_) {
    terminalToggle_->setText(showTerminal ? QStringLiteral("▲ Hide") : QStringLiteral("▼ Details"));
  }
  if (terminalText) {
    terminalText->setVisible(showTerminal);
  }
  // Showing or hiding the pane changes the space the rows need; activate() redoes the layout now
  // rather than when the event loop gets to it.
  if (window && window->centralWidget() && window->centralWidget()->layout()) {
    window->centralWidget()->layout()->activate();
  }
}

QWidget* ModernSetupUI::createButtons(QApplication* a) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);

  installBtn = new QPushButton(QStringLiteral("Install"));
  installBtn->setObjectName(QStringLiteral("installButton"));
  ui::setButtonImportance(installBtn, ui::Importance::High);
  refreshBtn = new QPushButton(QStringLiteral("Check"));
  refreshBtn->setObjectName(QStringLiteral("checkButton"));
  ui::setButtonImportance(refreshBtn, ui::Importance::Medium);
  // "&&" shows one ampersand; a single one would turn " " into a keyboard mnemonic.
  skipBtn = new QPushButton(QStringLiteral("Skip && Start"));
  skipBtn->setObjectName(QStringLiteral("skipButton"));
  ui::setButtonImportance(skipBtn, ui::Importance::Low);

  // Each handler copies this pointer, so the screen object outlives the caller's own reference for
  // as long as the buttons exist.
  const auto self = shared_from_this();
  QObject::connect(installBtn, &QPushButton::clicked, installBtn,
                   [self, a] { self->startInstallation(a); });
  QObject::connect(refreshBtn, &QPushButton::clicked, refreshBtn,
                   [self, a] { self->checkDependencies(a); });
  QObject::connect(skipBtn, &QPushButton::clicked, skipBtn, [self, a] { self->skipSetup(a); });

  layout->addWidget(installBtn);
  layout->addWidget(refreshBtn);
  layout->addWidget(skipBtn);
  if (nothingMissing_) {
    // Installing nothing is no choice: going on is the one thing left, and the prominent one.
    installBtn->hide();
    // Replaces the low importance set above.
    ui::setButtonImportance(skipBtn, ui::Importance::High);
    skipBtn->setDefault(true);
  }
  return row;
}

void ModernSetupUI::updateStatus(const std::string& status) {
  // The text is captured by value: the caller's string may be gone by the time the UI thread runs
  // this.
  onUiThread([status](ModernSetupUI& ui) {
    if (ui.statusLabel) {
      ui.statusLabel->setText(QString::fromStdString(status));
    }
  });
}

// For background threads. Code already on the UI thread can call appendNow directly.
void ModernSetupUI::appendTerminal(const std::string& text) {
  onUiThread([text](ModernSetupUI& ui) { ui.appendNow(text); });
}

void ModernSetupUI::appendNow(const std::string& text) {
  // The first real output replaces the opening text instead of following it.
  if (terminalPlain_ == kTerminalPlaceholder || terminalPlain_ == kNothingToInstall) {
    terminalPlain_.clear();
  }
  // The text is recorded even when the pane has been deleted; only the display is skipped.
  terminalPlain_ += text;
  if (!terminalText) {
    return;
  }
  // The whole text is rendered again each time, because the fence depends on all of it: a new
  // piece with a longer run of backticks needs a longer fence at the top as well.
  terminalText->showMarkdownNow(fenced(terminalPlain_));
  QScrollBar* bar = terminalText->verticalScrollBar();
  // Keeps the newest line in view. This has to follow the rendering, which changes the scroll
  // bar's maximum.
  bar->setValue(bar->maximum());
}

// Runs on the UI thread and only prepares the screen; the work itself goes to the pool. Install
// and Skip are disabled so that a second installation cannot be started, nor the screen left,
// while this one runs. finishInstallation enables them again if something is still missing.
void ModernSetupUI::startInstallation(QApplication*) {
  if (installBtn) {
    installBtn->setEnabled(false);
  }
  if (skipBtn) {
    skipBtn->setEnabled(false);
  }
  if (statusLabel) {
    statusLabel->setText(QStringLiteral("Installing Tarnwhistle..."));
  }
  if (progressBar) {
    // A tenth of the bar, 100 of 1000 steps, which is where runTesseractInstallation starts
    // counting.
    progressBar->setValue(kProgressSteps / 10);
  }
  // Called directly and before the job starts, so this line comes ahead of anything the job posts.
  appendNow("🚀 Starting installation process...\n");
  QThreadPool::globalInstance()->start(
      [self = shared_from_this()] { self->runLinuxInstallation(); });
}

// Background thread. Where apt-get and pkexec are available, Tesseract is installed with the
// administrator's consent; Ollama's installer is a script from the network, which this program
// never runs on the user's behalf: the user gets the official command to run. Elsewhere the
// screen only shows what to run.
void ModernSetupUI::runLinuxInstallation() {
  const InstallPlatform platform =
      options_.installPlatform ? options_.installPlatform() : InstallPlatform{};
  // Asked again, as the list on the screen dates from when it was built and the user may have
  // installed something since.
  const auto missing = options_.missingTools();
  // The match is exact, so missingTools must report these programs as "Tesseract" and "Ollama"; a
  // name spelt differently gets no step here.
  if (contains(missing, "Tesseract")) {
    if (platform.debianLike && platform.hasPkexec) {
      // Returns only when the installer has ended, failed to start or been stopped, so its output
      // comes before the Ollama hint. Its failure does not end this method.
      runTesseractInstallation();
    } else {
      appendTerminal("Tesseract comes with your system's packages. Run this command in a "
                     "terminal:\n" +
                     std::string(kTesseractInstallCommand) + "\n");
    }
  }
  if (contains(missing, "Ollama")) {
    appendTerminal("Ollama is installed with its official script. Run this command in a "
                   "terminal (\"Copy Command\" copies it):\n" +
                   std::string(kOllamaInstallCommand) + "\n");
    onUiThread([](ModernSetupUI& ui) {
      if (ui.copyCommandBtn) {
        ui.copyCommandBtn->show();
      }
    });
  }
  showLanguageInstallHint();
  // A full bar means that the steps are over, not that they worked; finishInstallation finds that
  // out by checking again.
  setProgress(1.0);
  finishInstallation();
}

// Background thread. Language data comes in packages of its own, which the user installs.
void ModernSetupUI::showLanguageInstallHint() {
  // The callback is optional; when unset it counts as an empty command, and no hint is shown.
  const std::string command =
      options_.languageInstallCommand ? options_.languageInstallCommand() : std::string();
  if (!command.empty()) {
    appendTerminal("The chosen OCR languages need their data installed:\n" + command + "\n");
  }
}

void ModernSetupUI::setProgress(double fraction) {
  onUiThread([fraction](ModernSetupUI& ui) {
    if (ui.progressBar) {
      // The cast drops the remainder. The fraction should lie between 0 and 1, as QProgressBar
      // ignores values outside its range.
      ui.progressBar->setValue(static_cast<int>(fraction * kProgressSteps));
    }
  });
}

// Background thread: the command is shown, then run without a shell, its output streamed into
// Details as it comes, and stopped when it takes longer than the limit.
void ModernSetupUI::runTesseractInstallation() {
  const auto& command = options_.tesseractInstall;
  // The joined text is only for reading. The process gets the separate arguments, so spaces or
  // shell characters in them have no special effect.
  appendTerminal("Running: " + JoinArguments(command) + "\n");
  // showTerminal is read on the UI thread, where it changes. The test matters because toggling an
  // open pane would close it.
  onUiThread([](ModernSetupUI& ui) {
    if (!ui.showTerminal) {
      ui.toggleTerminal();
    }
  });
  // Created and used on this pool thread, which runs no event loop; the waitFor calls below are
  // what make the process report its output and its end.
  QProcess process;
  // Puts error output into the same stream, so that one readAll fetches both.
  process.setProcessChannelMode(QProcess::MergedChannels);
  QStringList arguments;
  // Element 0 is the program, so the arguments start at 1. The list must not be empty: at(0) below
  // would throw.
  for (std::size_t i = 1; i < command.size(); ++i) {
    arguments << QString::fromStdString(command[i]);
  }
  process.start(QString::fromStdString(command.at(0)), arguments);
  if (!process.waitForStarted(10000)) {
    appendTerminal("❌ Could not start " + command.at(0) + ": " +
                   process.errorString().toStdString() + "\n");
    return;
  }
  // The steady clock is not affected by changes to the system time. The limit counts from here,
  // after the process has started.
  const auto deadline = std::chrono::steady_clock::now() + options_.installTimeout;
  double progress = 0.1;
  while (process.state() != QProcess::NotRunning) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // After the kill, the wait of up to five seconds lets the process end, and the read that
      // follows picks up what it had still written.
      process.kill();
      process.waitForFinished(5000);
      appendTerminal(process.readAll().toStdString());
      // The limit is cut to whole minutes: 600000 ms reads as 10, while 90 seconds would read as
      // 1.
      appendTerminal(
          "⏱️ The installation did not finish within " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::minutes>(options_.installTimeout).count()) +
          " minutes and was stopped.\n");
      return;
    }
    // Waits at most 250 ms, so the deadline is tested regularly even when the installer prints
    // nothing.
    if (process.waitForReadyRead(250)) {
      appendTerminal(process.readAll().toStdString());
      // Each piece of output moves the bar a little, never quite to the end.
      progress += (0.9 - progress) * 0.1;
      // Each step covers a tenth of the distance left to 0.9: from 0.1 the bar goes to 0.18, then
      // to 0.252.
      setProgress(progress);
    }
  }
  // Fetches what arrived between the last read and the end of the process; without this the final
  // lines could be lost.
  appendTerminal(process.readAll().toStdString());
  // The exit status is tested first, because the exit code means something only after a normal
  // exit.
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
    appendTerminal("✅ tesseract-ocr was installed.\n");
  } else if (process.exitStatus() == QProcess::NormalExit &&
             (process.exitCode() == 126 || process.exitCode() == 127)) {
    // pkexec itself ends with 126 when the user dismisses the dialog and with 127 when
    // authorisation cannot be obtained, so these codes are reported apart from the installer's own
    // failures.
    appendTerminal("❌ The administrator's authorisation was not given; nothing was installed.\n");
  } else {
    appendTerminal("❌ The installation failed (exit status " + std::to_string(process.exitCode()) +
                   ").\n");
  }
}

// Background thread.
void ModernSetupUI::finishInstallation() {
  // Shown only during the pause; the check that follows replaces it with the real result.
  updateStatus("Tarnwhistle installation complete!");
  sleepFor(options_.delays.afterInstall);
  // One check answers both questions, so the status and the list can never disagree.
  const auto missing = options_.missingTools();
  if (!missing.empty()) {
    const std::string names = joinNames(missing);
    updateStatus("Still missing: " + names);
    appendTerminal("⚠️ Some dependencies still missing: " + names + "\n");
    appendTerminal("You may need to restart the terminal or run commands manually.\n");
    // Undoes what startInstallation disabled, so the user can try again or go on without the
    // missing programs. Check needs nothing here, as the installation leaves it enabled.
    onUiThread([](ModernSetupUI& ui) {
      if (ui.installBtn) {
        ui.installBtn->setText(QStringLiteral("Retry Installation"));
        ui.installBtn->setEnabled(true);
      }
      if (ui.skipBtn) {
        ui.skipBtn->setEnabled(true);
      }
    });
    return;
  }
  updateStatus("Tarnwhistle installed successfully!");
  appendTerminal("✅ All dependencies are now available!\n");
  appendTerminal("🚀 Starting Tarnwhistle...\n");
  sleepFor(options_.delays.beforeRestart);
  // Passes false because this path did not disable the Check button.
  onUiThread([](ModernSetupUI& ui) { ui.markCompletedAndRestart(false); });
}

// Disables only its own button, which prevents overlapping checks; the user can still skip while
// one runs. The check itself happens on the pool, since it pauses and looks for programs.
void ModernSetupUI::checkDependencies(QApplication*) {
  if (refreshBtn) {
    refreshBtn->setEnabled(false);
  }
  if (statusLabel) {
    statusLabel->setText(QStringLiteral("Checking dependencies..."));
  }
  QThreadPool::globalInstance()->start([self = shared_from_this()] {
    sleepFor(self->options_.delays.beforeCheck);
    const auto missing = self->options_.missingTools();
    if (!missing.empty()) {
      const std::string names = joinNames(missing);
      self->updateStatus("Missing: " + names);
      self->appendTerminal("❌ Still missing: " + names + "\n");
      // Check is enabled again only when something is missing. Otherwise it stays disabled until
      // the restart, and comes back if that fails.
      self->onUiThread([](ModernSetupUI& ui) {
        if (ui.refreshBtn) {
          ui.refreshBtn->setEnabled(true);
        }
      });
      return;
    }
    self->updateStatus("All dependencies are installed!");
    self->appendTerminal("✅ All dependencies found!\n");
    self->appendTerminal("🚀 Starting Tarnwhistle...\n");
    sleepFor(self->options_.delays.beforeRestart);
    self->onUiThread([](ModernSetupUI& ui) { ui.markCompletedAndRestart(true); });
  });
}

// UI thread: the settings record belongs to it, and the main window may already be using it
// when a re-check started before "Skip & Start" ends here.
void ModernSetupUI::markCompletedAndRestart(bool reenableCheckOnFailure) {
  // Recorded before the restart, because a successful restart ends this process and nothing after
  // it would run.
  if (options_.markSetupCompleted) {
    options_.markSetupCompleted();
  }
  // The restart is attempted whatever the flag says; the flag only decides what happens when it
  // fails. The pointer is null if the screen's widgets have been deleted meanwhile.
  if (!restartApplication() && reenableCheckOnFailure && refreshBtn) {
    refreshBtn->setEnabled(true);
  }
}

// Leaves the screen without installing or restarting. It does not call markSetupCompleted itself.
void ModernSetupUI::skipSetup(QApplication*) {
  if (window) {
    QWidget* previous = window->takeCentralWidget();
    auto* empty = new QWidget;
    // The layout attaches itself to the widget passed to its constructor, so the window is left
    // with an empty content widget that already has a layout.
    new QVBoxLayout(empty);
    window->setCentralWidget(empty);
    // The button that called us lives in there; it goes once its click has finished.
    if (previous != nullptr) {
      previous->deleteLater();
    }
  }
  if (onComplete) {
    // Moved out and cleared before the call, so the callback runs at most once, even if it leads
    // back here. The explicit null is needed because a moved-from std::function has an unspecified
    // value.
    auto complete = std::move(onComplete);
    onComplete = nullptr;
    complete();
  }
}

// The window must not be null, as it is used here unchecked. The object is created through
// make_shared before createUI runs, which the handlers' shared_from_this depends on.
std::shared_ptr<ModernSetupUI> ShowModernSetupScreen(QApplication* a, QMainWindow* window,
                                                     std::function<void()> onComplete,
                                                     SetupScreenOptions options) {
  window->setWindowTitle(QStringLiteral("Tarnwhistle - Setup"));
  ui::resizeToFit(window, {kWindowWidth, kWindowHeight});
  auto ui = std::make_shared<ModernSetupUI>(window, std::move(onComplete), std::move(options));
  ui->createUI(a);
  window->show();
  return ui;
}

} // namespace setup
