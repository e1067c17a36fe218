#pragma once

// The process-wide application state shared by every feature.

#include <QPointer>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QApplication;
class QLabel;
class QMainWindow;
class QPushButton;
class QSlider;
class QTextBrowser;

namespace config {
struct Settings;
}
namespace instance {
class Server;
}
namespace llm {
class ModelServer;
}
namespace ocr {
class TextExtractor;
}
namespace stealth {
class StealthManager;
}

namespace app {

class adaptiveTheme;
class RememberedConversation;
std::shared_ptr<RememberedConversation> newRememberedConversation();

// Fields that background tasks read or write while the UI thread may change them too. They live
// behind the state's one lock, which is held only for a single read or write.
struct SharedFields {
  std::string currentModel = "llava:latest";
  bool useOCRMode = false;
  std::vector<std::string> selectedActions;
  std::string currentContext;
  // The context came from a request that was kept: false keeps every question that carries it
  // out of the history.
  bool currentContextKept = true;
  std::string lastAIResponse;
  std::string lastScreenshotContent;
  // The text-recognition languages chosen in this run; unset: the preferences file's.
  std::optional<std::string> ocrLanguages;
};

// The process-wide application state. Everything outside SharedFields is touched on the UI
// thread only.
struct AppState {
  QApplication* application = nullptr;
  // Widgets are held weakly: a late hand-over from a background task must find null, never a
  // deleted widget.
  QPointer<QMainWindow> mainWindow;
  std::shared_ptr<config::Settings> appSettings;
  std::shared_ptr<llm::ModelServer> modelServer;
  std::shared_ptr<ocr::TextExtractor> ocrExtractor;
  std::shared_ptr<stealth::StealthManager> stealthManager;
  std::shared_ptr<adaptiveTheme> currentTheme;
  bool privacyMode = false;
  // Set once with the state; any thread may use the object, which has its own lock.
  const std::shared_ptr<RememberedConversation> conversation = newRememberedConversation();
  // Where later starts hand their requests to this running copy; empty until the window is up.
  std::shared_ptr<instance::Server> instanceServer;
  // Set once what waits for the main window's first frame (the tray entry, the model list
  // request) has been started.
  bool startupSettled = false;
  bool isLightMode = false;

  QPointer<QTextBrowser> outputText;
  QPointer<QLabel> modelLabel;
  QPointer<QPushButton> closeLink;
  bool showingWelcomeText = true;
  // Code Formatting ▸ "Copy Buttons": whether the panel's code blocks carry a "Copy" button. Kept
  // for the run only, like the rest of the display options, which are never written to disk.
  bool codeCopyButtons = true;
  std::map<std::string, QPointer<QPushButton>> actionButtons;
  QPointer<QSlider> transparencySlider;
  // File ▸ "Save Answer...", offered only while there is an answer.
  QPointer<QAction> saveAnswerItem;

  template <typename T> T read(T SharedFields::*field) const {
    std::lock_guard lock(mutex_);
    return shared_.*field;
  }

  template <typename T, typename U> void write(T SharedFields::*field, U&& value) {
    std::lock_guard lock(mutex_);
    shared_.*field = std::forward<U>(value);
  }

  // For a read-modify-write that must be one step (toggling a selection, say). Keep `change`
  // short: it runs under the lock.
  template <typename Change> auto update(Change&& change) {
    std::lock_guard lock(mutex_);
    return change(shared_);
  }

private:
  mutable std::mutex mutex_;
  SharedFields shared_;
};

AppState& state();

// Any thread: lastAIResponse was just written or cleared. What offers the answer follows it at
// once when called on the UI thread, otherwise as soon as the UI thread gets to it.
void answerChanged();

// Stops listening for later starts and gives up the running copy's lock, so that a program
// started now (an update's restart) becomes the running copy. UI thread only.
void releaseRunningCopyChannel();

// Gives the process a fresh state record. Only for tests that build several main windows in
// one process; call it on the UI thread while no background task runs.
void ResetState();

} // namespace app
