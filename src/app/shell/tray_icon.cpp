/*
 * Gives the program its desktop identity and icon, builds the tray icon with its menu, and
 * notifies the user when an answer arrives while the main window is out of sight or not active.
 * The menu's show/hide entry and a click on the icon share toggleMainWindow(). The window is
 * looked up in the shared application state at each use, and nothing happens while that pointer is
 * null.
 */
#include "app/shell/tray_icon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/common/notification.h"
#include "app/common/text_templates.h"
#include "app/shell/app_state.h"
#include "app/shell/remote_actions.h"
#include "app/shell/shell_texts.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = shell_texts;

QIcon programIcon() {
  return QIcon(QStringLiteral(":/icons/tarnwhistle.svg"));
}

// With `menu` as the context object, the connection ends when the menu is destroyed, so `action`
// cannot run after that.
void addMenuItem(QMenu* menu, std::string_view text, const char* name, auto action) {
  QAction* item = menu->addAction(toQString(text));
  item->setObjectName(QLatin1String(name));
  QObject::connect(item, &QAction::triggered, menu, action);
}

} // namespace

void setDesktopIdentity() {
  // Matches the desktop entry's name and StartupWMClass, so docks group the window under it.
  QGuiApplication::setDesktopFileName(QStringLiteral("tarnwhistle"));
}

void setProgramIcon() {
  QApplication::setWindowIcon(programIcon());
}

void createTrayIcon(QMainWindow* window) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  auto* tray = new QSystemTrayIcon(programIcon(), window);
  tray->setObjectName(QStringLiteral("trayIcon"));
  tray->setToolTip(toQString(texts::kTrayToolTip));
  // setContextMenu() takes no ownership, so the menu needs the window as its parent to be deleted
  // with it.
  auto* menu = new QMenu(window);
  menu->setObjectName(QStringLiteral("trayMenu"));
  using Action = cli::Request::Action;
  addMenuItem(menu, texts::kTrayFullScreen, "trayFullScreen", [] {
    performRequest({Action::FullScreen, {}});
  });
  addMenuItem(menu, texts::kTraySelectArea, "traySelectArea", [] {
    performRequest({Action::SelectArea, {}});
  });
  addMenuItem(menu, texts::kTrayShowHide, "trayShowHide", [] { toggleMainWindow(); });
  menu->addSeparator();
  addMenuItem(menu, texts::kTrayQuit, "trayQuit", [] { QCoreApplication::quit(); });
  tray->setContextMenu(menu);
  QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                   [](QSystemTrayIcon::ActivationReason reason) {
                     // Other activation reasons, such as the request for the context menu, must
                     // not toggle the window.
                     if (reason == QSystemTrayIcon::Trigger) {
                       toggleMainWindow();
                     }
                   });
  tray->show();
}

void toggleMainWindow() {
  QMainWindow* window = state().mainWindow;
  if (window == nullptr) {
    return;
  }
  // Qt still counts a minimised window as visible; without the second test, a click would hide it
  // instead of bringing it back.
  if (window->isVisible() && !window->isMinimized()) {
    window->hide();
  } else {
    raiseMainWindow();
  }
}

void announceAnswer() {
  ui::runOnUiThread(QCoreApplication::instance(), [] {
    // Widgets may only be touched on the UI thread, so the window is looked up and tested in here.
    // One that is visible but not active still gets the notification.
    QMainWindow* window = state().mainWindow;
    if (window == nullptr || (window->isVisible() && window->isActiveWindow())) {
      return;
    }
    sendDesktopNotification(toQString(texts::kAnswerReadyTitle), toQString(texts::kAnswerReadyBody),
                            toQString(texts::kAnswerReadyAction), [] { raiseMainWindow(); });
  });
}

} // namespace app
