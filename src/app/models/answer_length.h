#pragma once

// Settings ▸ "Answer Length...": how many tokens the model may spend on an answer.

class QDialog;
class QMenu;
class QWidget;

namespace app {

// Start-up, after the preferences are read and before the first client: the saved length goes
// into the clients' options.
void applyAnswerLength();

// Adds the item to the Settings menu.
void addAnswerLengthItem(QMenu* settings, QWidget* window);

// The dialog with the three lengths. Opens window-modal; deleted when closed.
QDialog* showAnswerLengthDialog(QWidget* window);

} // namespace app
