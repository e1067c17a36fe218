#pragma once

// Which model server the program talks to (OPENAI_BASE_URL or OLLAMA_HOST, else the saved
// preference, else the local Ollama) and the choices kept in the preferences file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/preferences_in_force.h"
#include "config/preferences.h"
#include "llm/model_server.h"
#include "llm/server_address.h"

namespace app {

// Start-up, before the dependency check and the first client: reads the preferences file and
// the environment, and points the clients at the chosen server. A value that cannot be read is
// remembered as a problem; nothing is sent anywhere then.
void applyServerChoice();

// Points the clients at the server the environment and the current preferences choose now
// (after the preference was changed).
void useServerChoice();

// The panel text for an unusable address (it names where the address came from), or nothing.
std::optional<std::string> serverAddressProblem();

// Start-up: the problem in the panel, if there is one.
void showServerAddressProblem();

// The kind of server in use (Ollama while the address is unusable).
llm::ServerKind serverKind();
// Where the address in use came from, as the panel names it, when the user set one (OLLAMA_HOST
// or the saved address); nothing for the local default.
std::optional<std::string_view> serverAddressOrigin();

// True when the server in use is on this machine (also while the address is unusable).
bool serverIsLoopback();
// A missing local `ollama` command matters only for a server on this machine.
bool localOllamaMissing();
// "gpu-box:11434" when the server is not the local default; nothing otherwise.
std::optional<std::string> serverShownInLabel();

} // namespace app
