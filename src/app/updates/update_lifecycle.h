#pragma once

// What the program does about updates at start and at quit, independent of the dialogs.

class QCoreApplication;

namespace app {

// Called once the first window (main window or setup screen) is up: confirms to a previous
// version waiting in RestartApplication that this one started, by removing the update backup
// (off the UI thread), and makes quitting cancel a running installation so that it removes its
// staged and temporary files before the process ends.
void watchUpdatesOverLifetime(QCoreApplication* application);

} // namespace app
