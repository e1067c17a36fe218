#pragma once

// Whether a model sees images, as its server said (asked once per model and kept for the run),
// else as its name suggests. Any thread.

#include <optional>
#include <string>
#include <vector>

#include "llm/model_server.h"

namespace app {

// The server's word on `model`, or nothing when it has not said.
std::optional<bool> knownVision(const std::string& model);
// Keeps what was learned about `model` for the rest of the run.
void rememberVision(const std::string& model, bool vision);
// What the program goes by: the server's word, else the name rule.
bool modelSeesImages(const std::string& model);

// Asks `server` about each model not known yet (blocking: call off the UI thread) and keeps
// every answer it gives. Stops early once `models` grows past a sensible number to ask about.
void learnVision(const llm::ModelServer& server, const std::vector<std::string>& models);

} // namespace app
