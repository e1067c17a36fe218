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

// "📸 Select Area": on X11, the invisible selection after its warning (area_warning.h), or, with
// Settings ▸ "Visible Area Selection", the selection over a still picture of the screens; on
// Wayland, always the selection over the desktop's picture (nothing to warn about there).
void takeInteractiveScreenshot(QWidget* window);

// Settings ▸ "Visible Area Selection", kept in the preferences.
bool visibleAreaSelection();
void setVisibleAreaSelection(QWidget* window, bool on);

// X11: hides our windows, captures every screen as a still picture and lets the user drag the
// area over it, as on Wayland.
void startVisibleAreaSelection();

// Wayland: hides our windows, takes the desktop's picture through its portal and lets the user
// drag the area over it (area_overlay.h); the area becomes the capture file and is analysed.
void startDesktopAreaSelection();

// The warning's start button, on the UI thread: shows the instructions, hides our windows and
// runs `screencapture` in a background task whose completion is completeInvisibleSelection; says
// so when the helper is missing.
void startInvisibleSelection();

// In the capture task once the command has ended: brings our windows back where they were, then
// shows the cancellation text when no capture file was left, or analyses the selection.
void completeInvisibleSelection(const capture_tasks::Services& services, RunningCapture& capture);

// Analyses the capture file in the mode `useOCRMode` names. Runs in the capture task.
void processSelectedAreaScreenshot(const capture_tasks::Services& services);

// The OCR-mode prompt: the area language prompt for the selected language, else the area
// general prompt.
std::string areaTextPrompt(const std::vector<std::string>& selectedActions);

} // namespace app
