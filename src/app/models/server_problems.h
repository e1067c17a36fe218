#pragma once

// What the panel says beyond a request's own texts about the model server: why it cannot be
// used, and what to do about a failure.

#include <optional>
#include <string>
#include <string_view>

#include "llm/model_server.h"

namespace app {

// Asks the server (stoppably, on the requesting thread) whether it answers; when it does not, the
// panel text saying why: it did not answer in time, nothing answered at an address the user set
// (with what to check), no `ollama` is installed here (`notInstalledText`), or nothing answered
// at the local default address.
std::optional<std::string> unusableServerText(const llm::ModelServer& client,
                                              std::string_view notInstalledText);
// The same for a check already made (CheckServer).
std::optional<std::string> unusableServerText(const llm::ServerCheck& check,
                                              const llm::ModelServer& client,
                                              std::string_view notInstalledText);

// A failed request's text with what to do after it: the server's own error message, quoted, in
// place of the JSON body it came in; for a model the server lacks, the command that installs it
// (unless the text gives it already). Other failures' messages name the server
// and the time waited themselves.
std::string withFailureAdvice(std::string errorText, const llm::AnswerFailure& failure,
                              const llm::ModelServer& client);

// After a failure's text went to the panel (from the requesting thread): for a model the Ollama
// server lacks, offers to pull it beside the text.
void offerPullAfter(const llm::AnswerFailure& failure, const llm::ModelServer& client);

} // namespace app
