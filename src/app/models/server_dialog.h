#pragma once

// Settings ▸ "Stream Answers" and Settings ▸ "Model Server...".

class QDialog;
class QMenu;
class QWidget;

namespace app {

// Adds both items to the Settings menu.
void addModelServerItems(QMenu* settings, QWidget* window);

// The dialog that edits the saved model server address. Opens window-modal; deleted when closed.
QDialog* showModelServerDialog(QWidget* window);

} // namespace app
