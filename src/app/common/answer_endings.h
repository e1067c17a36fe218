#pragma once

// How an answer cut short ends on screen: by the model's token limit, or by a failure or Stop
// part-way through.

#include <string>
#include <string_view>

#include "llm/model_server.h"

namespace app {

// `markdown` with the length-limit note after it when the model stopped at its token limit.
std::string withLengthNote(std::string markdown, const llm::GeneratedAnswer& answer);

// What an answer cut short shows: as much of it as came, a rule, then `after` (why it ended).
// A code block the cut left open is closed first, so `after` never reads as code.
std::string partialAnswerThen(std::string_view partial, std::string_view after);

} // namespace app
