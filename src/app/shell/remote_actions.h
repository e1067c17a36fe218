#pragma once

// The actions a start of the program asks for on its command line: this start's own, once its
// window is up, and those later starts hand over to this running copy.

#include <optional>
#include <string>

#include "cli/command_line.h"
#include "instance/single_instance.h"

namespace app {

// Called by main() before the application exists: keeps this start's request and, when this is
// the running copy, its lock until the window is up. `note` is logged then when not empty.
void holdStartRequest(cli::Request request, std::optional<instance::PrimaryLock> lock,
                      std::string note = {});

// Called on the UI thread once the main window is up (after the setup screen, if it was shown):
// starts listening for later starts, then performs this start's own request from the event loop.
void beginRemoteActions();

// Performs `request` on the UI thread as if its button or menu item were used, and brings the
// window forward. Captures hide the window first, so they show what was under it.
void performRequest(const cli::Request& request);

} // namespace app
