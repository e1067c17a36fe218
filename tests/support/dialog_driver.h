#pragma once

// Finding and answering the program's dialogs as a user would, for GUI tests.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QString>
#include <QWidget>
#include <chrono>

#include "support/ui_wait.h"

namespace testing_support {

// The visible top-level dialog of type `Dialog` (the last one when several are open), waiting for
// it up to `timeout`; null when none appeared.
template <typename Dialog>
Dialog* WaitForTopLevel(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  Dialog* found = nullptr;
  WaitUntil(
      [&found] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          if (auto* candidate = qobject_cast<Dialog*>(widget);
              candidate && candidate->isVisible()) {
            found = candidate;
          }
        }
        return found != nullptr;
      },
      timeout);
  return found;
}

// Waits for the open file dialog, chooses `path` in it and accepts it; false when no file
// dialog appeared.
inline bool AnswerFileDialog(const QString& path) {
  QFileDialog* dialog = WaitForTopLevel<QFileDialog>();
  if (!dialog) {
    return false;
  }
  dialog->selectFile(path);
  static_cast<QDialog*>(dialog)->accept();
  return true;
}

} // namespace testing_support
