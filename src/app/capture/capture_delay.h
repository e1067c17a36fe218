#pragma once

// Settings ▸ "Capture Delay...": Full Screen and Select Area may wait a few seconds, counting down
// in the panel and the tray icon's tooltip, with our windows out of the way meanwhile, so that a
// menu or a tooltip of another program can be opened for the picture. Stop cancels the count.

#include <functional>
#include <string_view>

class QDialog;
class QMenu;
class QWidget;

namespace app {

// UI thread. Runs `capture` at once when no delay is chosen; otherwise after the chosen seconds,
// as a request of its own named `captureName` (Stop, Escape or a newer request ends the count and
// nothing is captured). Our windows step aside for the count and are back before `capture` runs.
void captureAfterDelay(std::string_view captureName, std::function<void()> capture);

// Whether a count is running (UI thread).
bool captureCountdownRunning();

void addCaptureDelayItem(QMenu* settings, QWidget* window);
// The dialog with Off, 3, 5 and 10 seconds. Opens window-modal; deleted when closed.
QDialog* showCaptureDelayDialog(QWidget* window);

} // namespace app
