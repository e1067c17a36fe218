#pragma once

// The system libraries the program opens only when a feature first needs them: when one is
// missing or too old, the user is told which, instead of reading a symptom of it.

#include <optional>
#include <string>

namespace app {

// The panel text when libcurl, which every request to the model server goes through, cannot be
// used, naming the library and why; nothing when it can. The log gets the reason once.
std::optional<std::string> missingModelServerLibrary();

} // namespace app
