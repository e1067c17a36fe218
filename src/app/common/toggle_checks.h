#pragma once

// The check marks of the Settings items that switch something on and off. A mark always shows
// what is on now, whichever way it was switched (the item itself, a model change, the command
// line), so each mark is read back from the state rather than flipped with the item.

#include <functional>

class QAction;
class QMenu;

namespace app {

// Adds a checkable item whose mark reads `isOn`; `action` switches.
QAction* addToggleItem(QMenu* menu, const char* text, std::function<bool()> isOn,
                       std::function<void()> action);

// Reads every mark again. Called after anything that may have switched one of them.
void refreshToggleChecks();

} // namespace app
