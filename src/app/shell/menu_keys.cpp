#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <functional>

#include "app/capture/full_screen.h"
#include "app/shell/main_window_parts.h"

namespace app {
namespace {

void addKey(QMainWindow* window, const QKeySequence& key, std::function<void()> action) {
  auto* shortcut = new QAction(window);
  shortcut->setShortcut(key);
  QObject::connect(shortcut, &QAction::triggered, window, std::move(action));
  window->addAction(shortcut);
}

} // namespace

void addWindowKeys(QMainWindow* window, QMenu* settings) {
  for (QAction* title : window->menuBar()->actions()) {
    if (QMenu* menu = title->menu()) {
      // Screen readers are given the title as it reads, without the marker.
      menu->setAccessibleName(menu->title());
      menu->setTitle(QLatin1Char('&') + menu->title());
    }
  }
  addKey(window, QKeySequence(Qt::CTRL | Qt::Key_T),
         [window] { takeScreenshotAndAnalyze(window); });
  // As Alt+S would: the menu opens with its first item current, for the arrow keys.
  addKey(window, QKeySequence(Qt::CTRL | Qt::Key_Comma), [window, settings] {
    window->menuBar()->setActiveAction(settings->menuAction());
    if (!settings->actions().isEmpty()) {
      settings->setActiveAction(settings->actions().first());
    }
  });
}

} // namespace app
