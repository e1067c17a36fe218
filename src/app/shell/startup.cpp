#include "app/shell/startup.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QMainWindow>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <future>
#include <thread>
#include <unistd.h>
#include <utility>

#include "app/capture/full_screen.h"
#include "app/common/app_state.h"
#include "app/common/log.h"
#include "app/common/notification.h"
#include "app/common/preferences_in_force.h"
#include "app/common/question_box.h"
#include "app/common/tray_icon.h"
#include "app/display/theme.h"
#include "app/history/history_recording.h"
#include "app/history/remembered_conversation.h"
#include "app/models/answer_length.h"
#include "app/models/model_selection.h"
#include "app/models/server_choice.h"
#include "app/privacy/privacy.h"
#include "app/shell/main_window.h"
#include "app/shell/remote_actions.h"
#include "app/shell/setup_screen.h"
#include "app/shell/shell_texts.h"
#include "app/shortcuts/global_shortcuts.h"
#include "app/updates/update_lifecycle.h"
#include "config/settings.h"
#include "ui/first_frame.h"
#include "ui/window_fit.h"
#include "ui/window_system.h"

namespace app {
namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 700;

// The window's close button quits the application instead of only closing the window.
class CloseIntercept : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      QCoreApplication::quit();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The settings' default names stand for "not chosen yet"; a name the user picked in Select Model
// is kept even when it is one of them.
bool isAutoDetectedDefault(const std::string& model) {
  return (model == "llama3.2:3b" || model == "llava:latest") &&
         model != currentPreferences().ChosenModel;
}

void setUpStateForWindow(QMainWindow* window) {
  window->setWindowTitle(QStringLiteral("Tarnwhistle"));
  createStealthManager(window);
  setupScreenSharingProtection(window);
  logLine("🛡️ Stealth features ready (enable via Settings menu)");
  createModelClient();
  createTextRecognizer();
  applyModeForCurrentModel();
}

// Reads the fonts in the background while the application connects to the display: fontconfig's
// configuration and caches first, then, once the application exists, Qt's font database. The
// window's first text would otherwise wait for both, about 10 ms. The UI thread waits for this
// thread's match of the text font and for the locks it holds, so it runs at the UI thread's own
// priority: lowered, it would be starved on a busy machine while the start waited for it.
class FontWarmUp {
public:
  FontWarmUp() {
    startFontMatchPrefetch();
    std::thread([ready = ready_.get_future()] {
      FcInit();
      prefetchFontMatch();
      ready.wait();
      QFontDatabase::families();
    }).detach();
  }
  ~FontWarmUp() { applicationReady(); }
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

  // Qt's font database needs the application object.
  void applicationReady() {
    if (!signalled_) {
      signalled_ = true;
      ready_.set_value();
    }
  }

private:
  std::promise<void> ready_;
  bool signalled_ = false;
};

} // namespace

void initializeMainApp(QApplication* application, QMainWindow* window) {
  (void)application;
  setUpStateForWindow(window);
  buildMainUserInterface(window);
  window->installEventFilter(new CloseIntercept(window));
  window->show();
  // Typing goes to the question box from the start.
  focusQuestionInput();
  // The first texts go in once the window has its size: put in before, they would be laid out
  // twice, first at a hidden widget's default width.
  showWelcome();
  showServerAddressProblem();
  beginRemoteActions();
  startGlobalShortcuts();
  // The tray entry draws the program's icon, the model list request loads the network
  // libraries, and the notification connects to the session bus; none should hold back the
  // window's first frame.
  const bool detectModel = isAutoDetectedDefault(state().read(&SharedFields::currentModel));
  ui::afterFirstFrame(window, [window, detectModel] {
    sendDesktopNotification(QStringLiteral("Tarnwhistle Ready"),
                            QStringLiteral("Material Design UI loaded successfully!"));
    using Action = cli::Request::Action;
    const auto perform = [](Action action) { return [action] { performRequest({action, {}}); }; };
    createTrayIcon(window, {perform(Action::FullScreen), perform(Action::SelectArea)});
    if (detectModel) {
      autoDetectModel();
    }
    state().startupSettled = true;
  });
}

void completeSetup() {
  AppState& s = state();
  s.appSettings->UpdateSetupCompleted(true);
  initializeMainApp(s.application, s.mainWindow);
  setWindowContent(s.mainWindow, s.mainWindow->centralWidget());
  ui::resizeToFit(s.mainWindow, {kWindowWidth, kWindowHeight});
}

QMainWindow* startTarnwhistle(QApplication& application) {
  AppState& s = state();
  s.application = &application;
  s.currentTheme = std::make_shared<adaptiveTheme>(s.isLightMode);
  s.currentTheme->installOn(application);

  config::LoadedSettings loaded = config::LoadSettingsReporting();
  if (loaded.problem) {
    logLine(*loaded.problem);
  }
  s.appSettings = std::make_shared<config::Settings>(std::move(loaded.settings));
  s.write(&SharedFields::currentModel, s.appSettings->SelectedModel);
  s.privacyMode = s.appSettings->PrivacyMode;
  applyServerChoice();
  pauseHistoryForPrivacy(s.privacyMode);
  applyRememberConversation();
  // Loading the SQLite driver and opening (or upgrading) the file wait for the first frame; what
  // is recorded before then waits for them.
  startHistory(history::DefaultStorePaths(), history::HistoryThread::Opening::WhenReleased);
  applyAnswerLength();

  // The menus stay in the window, also where the desktop offers a global menu bar: asking the
  // session bus whether one exists is a blocking call on every start, and the window's own menu
  // bar is where the keyboard and assistive tools find them.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  setDesktopIdentity();
  auto* window = new QMainWindow;
  window->setWindowTitle(QStringLiteral("Tarnwhistle"));
  window->resize(kWindowWidth, kWindowHeight);
  s.mainWindow = window;
  if (ui::x11InsideWayland()) {
    logLine(shell_texts::kX11InsideWayland);
  }

  if (s.appSettings->SetupCompleted && !requiredToolsMissing()) {
    initializeMainApp(&application, window);
  } else {
    showSetupScreen(&application, window, completeSetup);
  }
  ui::afterFirstFrame(window, [] {
    setProgramIcon();
    releaseHistory();
  });
  watchUpdatesOverLifetime(&application);
  return window;
}

int runApplication(int argc, char** argv) {
  ui::preferNativePlatform();
  FontWarmUp fonts;
  QApplication application(argc, argv);
  fonts.applicationReady();
  startTarnwhistle(application);
  const int status = application.exec();
  // Background requests may still be waiting on the model server; quitting must not wait for
  // them, and nothing is saved at exit.
  // Turns already answered are written first: a few milliseconds each. So is every preference
  // changed, however long another copy holds the file's lock.
  finishPreferenceSaves();
  stopHistory();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

} // namespace app
