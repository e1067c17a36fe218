/*
 * Fills the main window's menu bar with File, Settings and Help, tying each item to a free
 * function that does the work when the item is triggered. Nothing but the window pointer is
 * carried from building to triggering, so an item acts on the state of the moment it is chosen.
 */
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

#include "app/area_selection.h"
#include "app/capture_flow.h"
#include "app/code_formatting.h"
#include "app/file_commands.h"
#include "app/main_window.h"
#include "app/main_window_parts.h"
#include "app/model_selection.h"
#include "app/output_panel.h"
#include "app/privacy.h"
#include "app/theme.h"
#include "app/transparency_dialog.h"
#include "app/update_dialogs.h"

namespace app {
namespace {

// The menu is also the connection's context object, so the handler goes away with the menu.
template <typename Action> void addItem(QMenu* menu, const char* text, Action&& action) {
  QObject::connect(menu->addAction(QString::fromUtf8(text)), &QAction::triggered, menu,
                   std::forward<Action>(action));
}

} // namespace

void buildMainMenu(QMainWindow* window) {
  QMenuBar* bar = window->menuBar();
  // Without this a second call would append another File, Settings and Help beside the first set.
  bar->clear();

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  // The pointer is copied into the lambda, which runs long after this function has returned.
  addItem(file, "Open File", [window] { openFile(window); });
  addItem(file, "Save File", [window] { saveFile(window); });
  addItem(file, "Export Screenshot", [window] { exportScreenshot(window); });
  addItem(file, "Update", [window] { checkForUpdates(window); });
  file->addSeparator();
  addItem(file, "Quit", [] { QCoreApplication::quit(); });

  QMenu* settings = bar->addMenu(QStringLiteral("Settings"));
  addItem(settings, "Browse for Model", [window] { browseForModel(window); });
  addItem(settings, "Select Model", [window] { selectModel(window); });
  addItem(settings, "Toggle OCR Mode", [window] { toggleOCRMode(window); });
  settings->addSeparator();
  addItem(settings, "Code Formatting", [window] { showFormattingOptions(window); });
  settings->addSeparator();
  addItem(settings, "Screen Permissions", [window] { showPermissionDialog(window); });
  addItem(settings, "Window Transparency", [window] { showTransparencyDialog(window); });
  addItem(settings, "Privacy Mode", [window] { togglePrivacyMode(window); });
  addItem(settings, "Advanced Stealth", [window] { toggleAdvancedStealth(window); });
  addItem(settings, "Zoom Protection", [window] { toggleZoomProtection(window); });
  // Takes the application object instead of the window; qApp is read when the item is triggered,
  // not while the menu is built.
  addItem(settings, "Toggle Light/Dark Mode", [] { toggleTheme(*qApp); });
  addItem(settings, "Clear Output", [] { clearOutput(); });

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  addItem(help, "About", [window] { showAbout(window); });
  addItem(help, "Keyboard Shortcuts", [window] { showShortcuts(window); });
}

} // namespace app
