#pragma once

// Settings ▸ "Global Shortcuts...": a row per capture with its key, "Clear" and the key's state;
// where the desktop binds keys itself (Wayland), the command to bind there, with "Copy Command".

class QDialog;
class QMenu;
class QWidget;

namespace app {

void addGlobalShortcutsItem(QMenu* settings, QWidget* window);
// Opens window-modal; deleted when closed.
QDialog* showGlobalShortcutsDialog(QWidget* window);

} // namespace app
