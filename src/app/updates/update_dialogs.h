#pragma once

// File ▸ "Check for Updates": the update dialogs and their progress.

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "update/updater.h"

class QDialog;
class QWidget;

namespace app {

// What the update screens need from outside. The defaults are the product's; tests point the
// update settings at a local server and replace the restart, which would end the process.
struct UpdateDialogOptions {
  update::UpdateOptions update;
  // Runs on the download's task and returns only when the restart failed (with its error);
  // empty = RestartApplication.
  std::function<std::optional<std::string>()> restart;
  std::chrono::milliseconds restartDelay{1000};
  // Off in packaged builds: "Check for Updates" then only points at the package manager.
  bool selfUpdate = update::SelfUpdateEnabled();
};

// File → "Update": checks in the background and reports in a dialog over `window`.
void checkForUpdates(QWidget* window);
void checkForUpdates(QWidget* window, const UpdateDialogOptions& options);

// The offer of an available release, with "🚀 Update Now" and "⏰ Later". UI thread only.
QDialog* showUpdateDialog(QWidget* window, const update::UpdateInfo& info,
                          const UpdateDialogOptions& options = {});

// "1023 B", "1.2 KB", "50.0 MB": a byte count for display.
QString formatFileSize(std::int64_t bytes);

} // namespace app
