#pragma once

#include <string>

#include "history/records.h"

namespace history {

// A conversation as a Markdown document: each turn's question (or what was analysed) and the
// answer as the model wrote it. Questions are outside text and are escaped; answers are already
// Markdown.
std::string ExportMarkdown(const Conversation& conversation);

} // namespace history
