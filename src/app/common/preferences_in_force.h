#pragma once

// The preferences this run goes by, and their saving. A change is in force the moment it is
// made; the file is written on a thread of its own, so a save that has to wait for another copy
// of the program never stops the window. A save that fails is said, and its change is taken
// back: what is in force is what the file holds, with the changes still being saved.

#include <functional>

#include "config/preferences.h"

class QWidget;

namespace app {

// Start-up: the preferences as the file holds them.
void loadPreferencesInForce();

// The preferences in force now (UI thread).
const config::Preferences& currentPreferences();

// Puts `change` in force and saves it (the file's other keys as they are on disk), after every
// change asked for before it. When the save fails, an error dialog over `window` says so, the
// change is taken back, `takenBack` runs (to undo what the feature did with it) and the menu's
// check marks are read again. UI thread.
void storePreferences(QWidget* window, std::function<void(config::Preferences&)> change,
                      std::function<void()> takenBack = {});

// Quitting: waits until every change asked for is in the file (or has failed).
void finishPreferenceSaves();

} // namespace app
