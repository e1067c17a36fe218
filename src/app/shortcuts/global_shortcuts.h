#pragma once

// Keys that start Full Screen or Select Area while another program has the focus. On X11 the
// program grabs them itself; on Wayland only the desktop may bind keys for all programs: through
// its GlobalShortcuts portal where it offers one, else the user binds the command line there.

#include <QKeySequence>
#include <QString>
#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace app {

enum class CaptureAction { SelectArea, FullScreen };

// UI thread, once the main window is up: grabs the keys in the preferences, or asks the desktop
// to bind them.
void startGlobalShortcuts();

// The key chosen for `action` (empty: none) and what became of it, as the dialog shows it.
QKeySequence chosenShortcut(CaptureAction action);
QString shortcutState(CaptureAction action);
// The keys that start `action` from any program, as the user reads them: the chosen keys where
// the program grabs them (X11), what the desktop reports where its portal binds them; empty
// where none is known. The desktop's text is outside text.
QString keysInForce(CaptureAction action);
// The command that does `action` ("tarnwhistle --select-area"), for the desktop's own settings.
QString shortcutCommand(CaptureAction action);
// Whether the program can grab keys itself here (X11).
bool grabsGlobalKeys();
// Whether the user binds the commands in the desktop's own settings (Wayland without the portal).
bool offersCommandToBind();
// `changed` runs on the UI thread whenever a key's state changes, as long as `receiver` lives:
// the desktop answers when it likes.
void watchShortcutStates(QObject* receiver, std::function<void()> changed);

// Puts `keys` (empty: none) in force for `action`, grabs it and saves it; a save that fails is
// said over `window` and the earlier keys are grabbed again.
void setGlobalShortcut(QWidget* window, CaptureAction action, const QKeySequence& keys);

// "Super+Shift+S" for Meta+Shift+S.
QString shownKeys(const QKeySequence& keys);

// What the key does: nothing while a capture or a request runs (a key held down repeats).
void runGlobalShortcut(CaptureAction action);

} // namespace app
