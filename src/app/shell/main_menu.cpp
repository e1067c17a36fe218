/*
 * Fills the window's menu bar with File, Settings and Help, and ties the items to functions
 * elsewhere that do the work. Plain items run an action, with or without a shortcut, while toggle
 * items also carry a function that reads the current state for their check mark. The toggle checks
 * are refreshed whenever Settings is about to open. Building ends by adding the window's further
 * keys and letting it take drops.
 */
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>

#include "app/capture/area_selection.h"
#include "app/capture/capture_delay.h"
#include "app/capture/export.h"
#include "app/capture/ocr_language_dialog.h"
#include "app/capture/ocr_toggle.h"
#include "app/capture/window_hiding.h"
#include "app/common/app_state.h"
#include "app/common/output_panel.h"
#include "app/common/question_box.h"
#include "app/common/toggle_checks.h"
#include "app/display/display_options.h"
#include "app/display/theme.h"
#include "app/display/transparency_dialog.h"
#include "app/history/history_recording.h"
#include "app/history/history_view.h"
#include "app/history/remembered_conversation.h"
#include "app/models/answer_length.h"
#include "app/models/model_selection.h"
#include "app/models/server_dialog.h"
#include "app/privacy/privacy.h"
#include "app/privacy/stealth_switch.h"
#include "app/questions/file_commands.h"
#include "app/questions/outside_pictures.h"
#include "app/shell/main_window.h"
#include "app/shell/main_window_parts.h"
#include "app/shortcuts/shortcuts_dialog.h"
#include "app/updates/update_dialogs.h"
#include "config/settings.h"

namespace app {
namespace {

// The menu owns the new item and is also the connection's context, so the action cannot run once
// the menu is gone. The item is returned so that a caller can go on to set it up, as the overload
// with a key does.
template <typename Action> QAction* addItem(QMenu* menu, const char* text, Action&& action) {
  QAction* item = menu->addAction(QString::fromUtf8(text));
  QObject::connect(item, &QAction::triggered, menu, std::forward<Action>(action));
  return item;
}

// The item shows its key, and the key works wherever the focus is in the window.
template <typename Action>
QAction* addItem(QMenu* menu, const char* text, const QKeySequence& key, Action&& action) {
  QAction* item = addItem(menu, text, std::forward<Action>(action));
  // Qt reads CTRL in a key sequence as the Command key on macOS, so the same sequences serve each
  // platform.
  item->setShortcut(key);
  return item;
}

} // namespace

void buildMainMenu(QMainWindow* window) {
  // The actions below capture the window as a bare pointer. That holds because the menus belong to
  // the window's own menu bar and are destroyed with it.
  QMenuBar* bar = window->menuBar();
  // Starts from an empty bar, so that building again does not show every menu twice.
  bar->clear();

  QMenu* file = bar->addMenu(QStringLiteral("File"));
  addItem(file, "Open File", QKeySequence(Qt::CTRL | Qt::Key_O), [window] { openFile(window); });
  addItem(file, "Save File", QKeySequence(Qt::CTRL | Qt::Key_S), [window] { saveFile(window); });
  offerAnswerSaving(addItem(file, "Save Answer...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
                            [window] { saveAnswer(window); }),
                    file);
  addItem(file, "Export Screenshot", [window] { exportScreenshot(window); });
  addItem(file, "Update", [window] { checkForUpdates(window); });
  addItem(file, "History", QKeySequence(Qt::CTRL | Qt::Key_H),
          [window] { showHistoryView(window); });
  addItem(file, "Clear History...", [window] { clearHistory(window); });
  // After the older items, which keep their places for keyboard users.
  addItem(file, "Paste Image", QKeySequence(Qt::CTRL | Qt::Key_V),
          [window] { pasteImage(window); });
  file->addSeparator();
  addItem(file, "Quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [] { QCoreApplication::quit(); });

  QMenu* settings = bar->addMenu(QStringLiteral("Settings"));
  addItem(settings, "Browse for Model", [window] { browseForModel(window); });
  addItem(settings, "Select Model", [window] { selectModel(window); });
  // A toggle item takes two functions: the first tells whether the option is on, the second runs
  // on a click. The truth stays in the application state, and the item keeps no flag of its own
  // here.
  addToggleItem(
      settings, "Toggle OCR Mode", [] { return state().read(&SharedFields::useOCRMode); },
      [window] { toggleOCRMode(window); });
  addItem(settings, "OCR Language...", [window] { showOcrLanguageDialog(window); });
  addModelServerItems(settings, window);
  settings->addSeparator();
  addItem(settings, "Code Formatting", [window] { showFormattingOptions(window); });
  settings->addSeparator();
  addItem(settings, "Screen Permissions", [window] { showPermissionDialog(window); });
  addItem(settings, "Window Transparency", [window] { showTransparencyDialog(window); });
  addToggleItem(
      settings, "Privacy Mode", [] { return state().privacyMode; },
      [window] { togglePrivacyMode(window); });
  // The check follows the window's switch: a window that has none counts as off, so the pointer is
  // tested before it is asked.
  addToggleItem(
      settings, "Advanced Stealth",
      [window] {
        const StealthSwitch* stealthSwitch = StealthSwitch::of(window);
        return stealthSwitch != nullptr && stealthSwitch->reapplying();
      },
      [window] { toggleAdvancedStealth(window); });
  // The settings may not be there yet. Testing them first makes the item read as off instead of
  // reaching through a null pointer.
  addToggleItem(
      settings, "Zoom Protection",
      [] { return state().appSettings && state().appSettings->ZoomProtection; },
      [window] { toggleZoomProtection(window); });
  // Checked: the light palette, the one that is not the start-up default.
  addToggleItem(
      settings, "Toggle Light/Dark Mode", [] { return state().isLightMode; },
      [] { toggleTheme(*qApp); });
  // The output is cleared at once, within the click, while the focus move waits for the event
  // loop.
  addItem(settings, "Clear Output", [] {
    clearOutput();
    // After the menu has closed: closing hands the focus back to where it was before.
    QMetaObject::invokeMethod(
        qApp, [] { focusQuestionInput(); }, Qt::QueuedConnection);
  });
  // Last, so that the items before keep their places for keyboard users.
  settings->addSeparator();
  // The setter takes the wanted value, not a request to flip, so the click passes the opposite of
  // what is stored at that moment: with hiding on, it sends false.
  addToggleItem(
      settings, "Hide Window While Capturing", [] { return hideWindowWhileCapturing(); },
      [window] { setHideWindowWhileCapturing(window, !hideWindowWhileCapturing()); });
  addAnswerLengthItem(settings, window);
  addToggleItem(
      settings, "Keep History", [] { return keepHistory(); },
      [window] { toggleKeepHistory(window); });
  addToggleItem(
      settings, "Remember Conversation", [] { return rememberConversation(); },
      [window] { setRememberConversation(window, !rememberConversation()); });
  addToggleItem(
      settings, "Visible Area Selection", [] { return visibleAreaSelection(); },
      [window] { setVisibleAreaSelection(window, !visibleAreaSelection()); });
  addCaptureDelayItem(settings, window);
  addGlobalShortcutsItem(settings, window);

  // The signal comes just before the menu is shown, so an option changed by other means since the
  // last opening is still displayed correctly.
  QObject::connect(settings, &QMenu::aboutToShow, settings, [] { refreshToggleChecks(); });

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  addItem(help, "About", [window] { showAbout(window); });
  addItem(help, "Keyboard Shortcuts", QKeySequence(Qt::Key_F1),
          [window] { showShortcuts(window); });

  // Called once Settings holds its items, because that menu is passed along with the window.
  addWindowKeys(window, settings);
  takeDrops(window);
}

} // namespace app
