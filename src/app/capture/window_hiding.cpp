#include "app/capture/window_hiding.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include "app/common/dialogs.h"
#include "app/models/server_choice.h"
#include "app/shell/app_state.h"
#include "config/preferences.h"

namespace app {

std::vector<HiddenWindow> hideOurWindows() {
  std::vector<HiddenWindow> hidden;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->isWindow()) {
      hidden.push_back(
          {widget, widget->frameGeometry(), static_cast<std::uint32_t>(widget->winId())});
    }
  }
  for (const HiddenWindow& each : hidden) {
    each.window->hide();
  }
  return hidden;
}

std::vector<std::uint32_t> nativeIdsOf(const std::vector<HiddenWindow>& hidden) {
  std::vector<std::uint32_t> ids;
  for (const HiddenWindow& each : hidden) {
    ids.push_back(each.nativeId);
  }
  return ids;
}

void showOurWindows(const std::vector<HiddenWindow>& hidden) {
  for (const HiddenWindow& each : hidden) {
    QWidget* window = each.window;
    if (window == nullptr) {
      continue; // closed meanwhile
    }
    // Shown again, a window is placed anew by the window manager (on its first screen, or
    // shifted by its frame); the place it had is given back explicitly.
    window->move(each.frame.topLeft());
    window->show();
    window->move(each.frame.topLeft());
  }
  if (QMainWindow* main = state().mainWindow; main != nullptr && main->isVisible()) {
    main->raise();
    main->activateWindow();
  }
}

bool hideWindowWhileCapturing() {
  return currentPreferences().HideWhileCapturing;
}

void setHideWindowWhileCapturing(QWidget* window, bool on) {
  // Read where it is used: a save taken back needs nothing undone here.
  storePreferences(window, [on](config::Preferences& changed) { changed.HideWhileCapturing = on; });
}

} // namespace app
