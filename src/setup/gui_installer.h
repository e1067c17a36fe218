#pragma once

#include <QPointer>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/install_plan.h"
#include "setup/installer.h"

class QApplication;
class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QWidget;

namespace formatting {
class SafeMarkdownView;
}

namespace setup {

// How the screen starts the program anew. The defaults act on this process; tests watch instead.
struct RestartControl {
  std::function<std::expected<std::string, std::string>()> executablePath;
  // Starts the program at `path` with no arguments, detached, on null standard streams.
  std::function<void(const std::string& path)> startProgram;
  // Ends the process at once with `status`.
  std::function<void(int status)> exitProcess;
};

// The real thing: this process's own executable, started detached, then an immediate exit.
RestartControl ProcessRestart();

// The pauses that let the user read each step before the screen moves on.
struct SetupDelays {
  std::chrono::milliseconds afterInstall{2000};
  std::chrono::milliseconds beforeCheck{1000};
  std::chrono::milliseconds beforeRestart{1000};
  std::chrono::milliseconds restartNotice{500};
};

struct SetupScreenOptions {
  // Names of the missing required programs; called on background threads (and once while the
  // screen is built).
  std::function<std::vector<std::string>()> missingTools = [] {
    return GetMissingDependencyNames();
  };
  // Records that the setup is done; called on the UI thread right before a restart.
  std::function<void()> markSetupCompleted;
  RestartControl restart = ProcessRestart();
  SetupDelays delays;
  // On Debian and Ubuntu with pkexec, "Install" runs `tesseractInstall` (shown first, output
  // streamed into Details, stopped after `installTimeout`) and offers Ollama's official command
  // to copy; elsewhere it only prints the commands.
  std::function<InstallPlatform()> installPlatform = [] { return DetectInstallPlatform(); };
  std::vector<std::string> tesseractInstall = kTesseractInstallArguments;
  std::chrono::milliseconds installTimeout = std::chrono::minutes(10);
  // The command that installs the chosen text-recognition languages tesseract lacks ("sudo
  // apt-get install tesseract-ocr-deu"), shown with the other install hints; empty or unset:
  // none missing. Called on a background thread.
  std::function<std::string()> languageInstallCommand;
  // Shown under the missing programs when not empty: what this session cannot do whatever is
  // installed.
  std::string notice;
};

// The setup screen's state. Widgets are guarded pointers: "Skip & Start" deletes them while a
// re-check may still be running, and that check must then change nothing on screen.
class ModernSetupUI : public std::enable_shared_from_this<ModernSetupUI> {
public:
  ModernSetupUI(QMainWindow* window, std::function<void()> onComplete, SetupScreenOptions options);

  // Builds the whole content and makes it the window's content. UI thread.
  void createUI(QApplication* a);

  // Both may be called from any thread; the change happens on the UI thread, in call order.
  void updateStatus(const std::string& status);
  void appendTerminal(const std::string& text);

  // The button actions; UI thread.
  void startInstallation(QApplication* a);
  void checkDependencies(QApplication* a);
  void skipSetup(QApplication* a);

  // Starts the program anew and ends this one after a short notice. Returns false (and says why
  // in the terminal pane) when it cannot. UI thread.
  bool restartApplication();

  QPointer<QMainWindow> window;
  QPointer<QProgressBar> progressBar;
  QPointer<QLabel> statusLabel;
  QPointer<QWidget> terminalCard;
  QPointer<formatting::SafeMarkdownView> terminalText;
  bool showTerminal = false;
  QPointer<QPushButton> installBtn;
  QPointer<QPushButton> skipBtn;
  QPointer<QPushButton> refreshBtn;
  QPointer<QPushButton> copyCommandBtn; // "Copy Command" for Ollama's installer, hidden until used
  std::function<void()> onComplete;

private:
  QWidget* createCompactTerminalSection();
  QWidget* createButtons(QApplication* a);
  void toggleTerminal();
  void appendNow(const std::string& text);
  void runLinuxInstallation();
  void runTesseractInstallation();
  void showLanguageInstallHint();
  void setProgress(double fraction);
  void finishInstallation();
  void markCompletedAndRestart(bool reenableCheckOnFailure);

  template <typename Change> void onUiThread(Change change);

  SetupScreenOptions options_;
  std::string terminalPlain_;
  bool nothingMissing_ = false; // as found when the screen was built
  QPointer<QPushButton> terminalToggle_;
};

// Puts the setup screen into `window` (titled "Tarnwhistle - Setup", 600 × 400), shows it and
// returns at once. `onComplete` runs on the UI thread, at most once, when the user leaves the
// screen for the main window.
std::shared_ptr<ModernSetupUI> ShowModernSetupScreen(QApplication* a, QMainWindow* window,
                                                     std::function<void()> onComplete,
                                                     SetupScreenOptions options = {});

} // namespace setup
