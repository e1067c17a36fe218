#pragma once

// The conversation as the panel shows it while "Remember Conversation" is on: every question
// with its answer, oldest first, the newest at the bottom. The panel keeps its own list of the
// turns it has shown; what the model is sent is the remembered conversation's business. UI
// thread only.

#include <QString>
#include <memory>

namespace app {

struct ConversationHandle;

namespace conversation_thread {

// A question of `conversation` starts: the Markdown of the turns shown before it, each followed
// by kTurnSeparator, or "" when there are none. A conversation the panel has not shown turns of
// yet starts from what the panel last showed as a result (a capture's analysis, a conversation
// opened from History) when there is something to go on with.
QString begin(const std::shared_ptr<ConversationHandle>& conversation, bool goesOn);

// The question's answer turn was shown as `turn`: it joins the turns shown.
void answered(const std::shared_ptr<ConversationHandle>& conversation, const QString& turn);

// "New Conversation": nothing shown is kept.
void clear();

// While a thread is shown, the panel keeps its newest text in sight as it grows, unless the user
// has scrolled up to read; `on` from a question's start, off when the panel shows anything else.
void followNewest(bool on);

inline constexpr const char* kTurnSeparator = "\n\n---\n\n";

} // namespace conversation_thread
} // namespace app
