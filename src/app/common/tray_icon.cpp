/*
 * Ties the main window to the desktop: the tray icon's click and menu, and the notification's
 * action, all end in showing, hiding or raising the window held in the shared state. That pointer
 * is looked up at each use, and a null one makes the call do nothing. The tray's objects belong to
 * the window given at creation.
 */
#include "app/common/tray_icon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <utility>

#include "app/common/app_state.h"
#include "app/common/common_texts.h"
#include "app/common/notification.h"
#include "app/common/text_templates.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

namespace texts = common_texts;

QIcon programIcon() {
  return QIcon(QStringLiteral(":/icons/tarnwhistle.svg"));
}

// The menu is the connection's context object, so `action` is released with the menu and cannot
// run after it.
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

void createTrayIcon(QMainWindow* window, TrayCaptures captures) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  auto* tray = new QSystemTrayIcon(programIcon(), window);
  tray->setObjectName(QStringLiteral("trayIcon"));
  tray->setToolTip(toQString(texts::kTrayToolTip));
  // Parented to the window because setContextMenu() does not take ownership of the menu.
  auto* menu = new QMenu(window);
  menu->setObjectName(QStringLiteral("trayMenu"));
  addMenuItem(menu, texts::kTrayFullScreen, "trayFullScreen", std::move(captures.fullScreen));
  addMenuItem(menu, texts::kTraySelectArea, "traySelectArea", std::move(captures.selectArea));
  addMenuItem(menu, texts::kTrayShowHide, "trayShowHide", [] { toggleMainWindow(); });
  menu->addSeparator();
  addMenuItem(menu, texts::kTrayQuit, "trayQuit", [] { QCoreApplication::quit(); });
  tray->setContextMenu(menu);
  QObject::connect(tray, &QSystemTrayIcon::activated, tray,
                   [](QSystemTrayIcon::ActivationReason reason) {
                     // Trigger is the plain click. Asking for the context menu arrives here with
                     // another reason and must not toggle the window as well.
                     if (reason == QSystemTrayIcon::Trigger) {
                       toggleMainWindow();
                     }
                   });
  tray->show();
}

void raiseMainWindow() {
  QMainWindow* window = state().mainWindow;
  if (window == nullptr) {
    return;
  }
  // Clears just the minimized bit, so a maximized window comes back maximized.
  window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void toggleMainWindow() {
  QMainWindow* window = state().mainWindow;
  if (window == nullptr) {
    return;
  }
  // Qt counts a minimized window as visible, so without the second test a toggle would hide it
  // instead of bringing it back.
  if (window->isVisible() && !window->isMinimized()) {
    window->hide();
  } else {
    raiseMainWindow();
  }
}

void announceAnswer() {
  // The window is looked at inside the task, since widgets may be touched only on the UI thread.
  ui::runOnUiThread(QCoreApplication::instance(), [] {
    QMainWindow* window = state().mainWindow;
    if (window == nullptr || (window->isVisible() && window->isActiveWindow())) {
      return;
    }
    sendDesktopNotification(toQString(texts::kAnswerReadyTitle), toQString(texts::kAnswerReadyBody),
                            toQString(texts::kAnswerReadyAction), [] { raiseMainWindow(); });
  });
}

} // namespace app
