#pragma once

// "📸 Select Area": the warning dialog, the invisible selection and the analysis of the area.

#include <memory>
#include <string>
#include <vector>

#include "app/capture/capture_tasks.h"
#include "app/capture/window_hiding.h"

class QDialog;
class QWidget;

namespace app {

// "📸 Select Area": opens the warning dialog on the main window; on Wayland, starts the
// selection over the desktop's picture at once (it is visible there, so there is nothing to warn
// about).
void takeInteractiveScreenshot(QWidget* window);

// Wayland: hides our windows, takes the desktop's picture through its portal and lets the user
// drag the area over it (area_overlay.h); the area becomes the capture file and is analysed.
void startDesktopAreaSelection();

// The "Area Selection Warning" dialog with "👻 Start Invisible Selection" and "Cancel".
QDialog* showInvisibleSelectionWarning(QWidget* window);

// The start button's action, on the UI thread: shows the instructions, hides the main window and
// runs `screencapture` in a background task whose completion is completeInvisibleSelection.
void startInvisibleSelection();

// In the capture task once the command has ended: brings our windows back where they were, then
// shows the cancellation text when no capture file was left, or analyses the selection.
void completeInvisibleSelection(const capture_tasks::Services& services,
                                std::shared_ptr<const std::vector<HiddenWindow>> hidden);

// Analyses the capture file in the mode `useOCRMode` names. Runs in the capture task.
void processSelectedAreaScreenshot(const capture_tasks::Services& services);

// The OCR-mode prompt: the area language prompt for the selected language, else the area
// general prompt.
std::string areaTextPrompt(const std::vector<std::string>& selectedActions);

} // namespace app
