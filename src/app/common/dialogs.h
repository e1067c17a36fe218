#pragma once

// The dialogs every feature opens: information, error, custom content, and Qt's file dialogs.

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QFileDialog;
class QMessageBox;
class QTextEdit;
class QWidget;

namespace app {

// All dialogs open window-modal without a nested event loop (QDialog::open), so the window keeps
// painting, tests and assistive technology can drive them, and callers return at once. Each is
// deleted after it has finished.

// An information dialog with the title, the message and an "OK" button.
QMessageBox* showInformationDialog(QWidget* parent, const QString& title, const QString& message);
// An error dialog titled "Error" with the error's text and an "OK" button.
QMessageBox* showErrorDialog(QWidget* parent, const QString& message);
// A question with a confirming button (`confirmText`) and "Cancel"; `onConfirmed` runs only
// when the user confirms.
QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& question,
                          const QString& confirmText, std::function<void()> onConfirmed);
// A dialog with arbitrary content above a single dismiss button (`dismissText`, e.g. "Close");
// with an empty `dismissText`, the content brings its own buttons. Escape rejects it either way.
QDialog* showCustomDialog(QWidget* parent, const QString& title, const QString& dismissText,
                          QWidget* content);
// Rich text rendered from Markdown, word-wrapped: the usual content of a custom dialog.
QWidget* createMarkdownView(const QString& markdown, QWidget* parent = nullptr);

// How wide fitDialogToText makes a dialog.
enum class TextWidth {
  AsIs,        // the width it has (its text wraps there)
  LongestLine, // wide enough that no line of its text wraps (where the screen allows)
};
// Sizes an open `dialog` so that `view`, laid out in it, shows its whole text with no empty band
// below it, and shows a scroll bar only while the text does not fit. Where the screen is too
// short, the screen fit every dialog gets shrinks it and the view scrolls; with
// TextWidth::LongestLine it then keeps room for the scroll bar.
void fitDialogToText(QDialog* dialog, QTextEdit* view, TextWidth width);

// Qt's own (non-native) file dialogs. `onChosen` runs with the chosen path; cancelling calls
// nothing. `nameFilters` like "Images (*.png *.jpg)".
QFileDialog* showOpenFileDialog(QWidget* parent, const QStringList& nameFilters,
                                std::function<void(const QString& path)> onChosen);
QFileDialog* showSaveFileDialog(QWidget* parent, const QString& proposedName,
                                std::function<void(const QString& path)> onChosen);
// The same, offering the file types of `nameFilters` ("PNG image (*.png)"), the first chosen.
QFileDialog* showSaveFileDialog(QWidget* parent, const QString& proposedName,
                                const QStringList& nameFilters,
                                std::function<void(const QString& path)> onChosen);

} // namespace app
