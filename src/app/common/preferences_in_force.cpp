#include "app/common/preferences_in_force.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/toggle_checks.h"
#include "config/preference_saver.h"
#include "ui/ui_thread.h"

namespace app {
namespace {

using Change = std::function<void(config::Preferences&)>;

// UI thread only. `saved` is what the file holds as far as this run knows; `inForce` is that
// with the changes still on their way to the file (`pending`, oldest first) applied.
struct Record {
  config::Preferences saved;
  config::Preferences inForce;
  std::deque<Change> pending;
  // Counts loads: a save asked for before the file was read afresh settles nothing after it.
  int generation = 0;
};

Record& record() {
  static Record preferences;
  return preferences;
}

std::mutex saverMutex;
std::unique_ptr<config::PreferenceSaver> saver;
// Set while quitting: the UI thread no longer runs what a finished save hands to it.
std::atomic<bool> quitting{false};

config::PreferenceSaver& theSaver() {
  std::lock_guard lock(saverMutex);
  if (!saver) {
    saver = std::make_unique<config::PreferenceSaver>();
    // Also when the application object goes without runApplication's exit (tests).
    static const bool finishedAtExit = [] {
      qAddPostRoutine([] { finishPreferenceSaves(); });
      return true;
    }();
    (void)finishedAtExit;
  }
  return *saver;
}

QString saveFailure(const std::string& why) {
  return QStringLiteral("The setting could not be saved, so it is back as it was: %1")
      .arg(QString::fromStdString(why));
}

// The oldest pending save has finished (UI thread; saves finish in the order they were asked).
void settle(int generation, const std::optional<std::string>& failure,
            const QPointer<QWidget>& window, const std::function<void()>& takenBack) {
  Record& preferences = record();
  if (generation != preferences.generation || preferences.pending.empty()) {
    return;
  }
  const Change finished = std::move(preferences.pending.front());
  preferences.pending.pop_front();
  if (!failure) {
    finished(preferences.saved);
    return;
  }
  preferences.inForce = preferences.saved;
  for (const Change& change : preferences.pending) {
    change(preferences.inForce);
  }
  if (takenBack) {
    takenBack();
  }
  refreshToggleChecks();
  QWidget* parent = window ? window.data() : static_cast<QWidget*>(state().mainWindow.data());
  showErrorDialog(parent, saveFailure(*failure));
}

} // namespace

void loadPreferencesInForce() {
  const config::Preferences loaded = config::LoadPreferences();
  record() = {loaded, loaded, {}, record().generation + 1};
}

const config::Preferences& currentPreferences() {
  return record().inForce;
}

void storePreferences(QWidget* window, std::function<void(config::Preferences&)> change,
                      std::function<void()> takenBack) {
  Record& preferences = record();
  change(preferences.inForce);
  preferences.pending.push_back(change);
  const int generation = preferences.generation;
  auto done = [generation, window = QPointer<QWidget>(window),
               takenBack = std::move(takenBack)](const std::optional<std::string>& failure) {
    if (quitting) {
      return;
    }
    ui::runOnUiThread(QCoreApplication::instance(), [generation, failure, window, takenBack] {
      settle(generation, failure, window, takenBack);
    });
  };
  theSaver().save(std::move(change), std::move(done));
}

void finishPreferenceSaves() {
  quitting = true;
  std::unique_ptr<config::PreferenceSaver> finishing;
  {
    std::lock_guard lock(saverMutex);
    finishing = std::move(saver);
  }
  finishing.reset();
  quitting = false;
  // What they said was not handed over; those that failed are no longer in the file's way.
  record().pending.clear();
}

} // namespace app
