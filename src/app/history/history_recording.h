#pragma once

// Keeping every answer: the process's one history thread, the user's "Keep History" choice,
// Privacy Mode's pause, and which conversation a request's turn belongs to. Nothing here waits
// on the disk: writes go to the history thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/history_keeping.h"
#include "history/records.h"
#include "llm/model_server.h"

class QWidget;

namespace history {
class Store;
}

namespace app {

// Start-up: opens the history at its usual place on its own thread. A file that cannot be used
// is said in one log line, and the History view shows the same line.
void startHistory(const history::StorePaths& paths = history::DefaultStorePaths());
// Finishes the writes already asked for, then closes the database.
void stopHistory();
// Why history is off, once the history thread has looked; nothing while it is on or not known.
std::optional<std::string> historyProblem();

// Runs `job` on the history thread with the store (null while history is off). Any thread.
void runOnHistory(std::function<void(history::Store*)> job);

// Switches "Keep History" and stores the choice (keepHistory() reads it). UI thread.
void setKeepHistory(QWidget* window, bool on);
// How many times the history has been cleared in this run. Any thread.
std::uint64_t historyClears();
// Clear History: requests begun before it keep and remember nothing of their answers.
void noteHistoryCleared();

// A conversation as the history knows it; its id is set on the history thread by the first
// turn written to it.
struct ConversationHandle {
  std::int64_t id = 0;
};

// A capture or an opened image starts a new conversation, which later questions continue.
std::shared_ptr<ConversationHandle> startConversation();
std::shared_ptr<ConversationHandle> currentConversation();
// Follow-ups go on with a conversation opened from the History view.
void continueConversation(std::int64_t id);

// What a request sends and what may become of it, decided once when it starts: its turn, the
// remembered conversation and the follow-up context read this, never the switches of the moment
// or a file read again.
struct RequestRecord {
  std::string model{};
  // Keep History was on and Privacy Mode off when it started, and it carries no context from a
  // request that was not kept.
  bool mayKeep = false;
  std::string image{}; // the picture it sent or analysed, as read once; empty for a question
  std::uint64_t clears = historyClears(); // as it began
};

// False once the history has been cleared after `request` began.
bool beganAfterLastClear(const RequestRecord& request);

// Any thread: writes `turn` to `conversation` when `request` may be kept and the history has not
// been cleared since it began, with its picture as the turn's image (stored as PNG).
void recordTurn(const RequestRecord& request,
                const std::shared_ptr<ConversationHandle>& conversation, history::Turn turn);

// What a turn keeps of a model's answer: the text as it came (the part that arrived before a stop
// or an error), and how it ended.
std::string answerOf(const llm::AnswerResult& answer);
history::TurnEnd endOf(const llm::AnswerResult& answer);

// The time of a turn, in milliseconds since the epoch.
std::int64_t nowMs();

} // namespace app
