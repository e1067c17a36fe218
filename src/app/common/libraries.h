#pragma once

// The system libraries the program opens only when a feature first needs them: when one is
// missing or too old, the user is told which, instead of reading a symptom of it.

#include <optional>
#include <string>

namespace app {

// The panel text when libcurl, which every request to the model server goes through, cannot be
// used, naming the library and why; nothing when it can. The log gets the reason once.
std::optional<std::string> missingModelServerLibrary();

// Loads libcurl and runs its global set-up on a low-priority thread of its own, so that the first
// request after start-up does not wait for them (tens of milliseconds).
void loadModelServerLibraryInBackground();

} // namespace app
