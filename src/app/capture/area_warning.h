#pragma once

// The "Area Selection Warning" that tells what the invisible selection on X11 is like before it
// starts, until the user asks not to see it again.

class QDialog;
class QWidget;

namespace app {

// The dialog on `window`: the explanation, "Don't show this again" (kept in the preferences as
// soon as it is ticked or cleared), "👻 Start Invisible Selection" and "Cancel".
QDialog* showInvisibleSelectionWarning(QWidget* window);

// Whether Select Area shows the warning first.
bool areaSelectionWarningWanted();

} // namespace app
