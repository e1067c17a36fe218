#pragma once

// The conversation a follow-up question continues when "Remember Conversation" is on: every
// earlier exchange goes to the model again through /api/chat, each exactly as it was first sent.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llm/request_body.h"

class QWidget;

namespace app {

struct Exchange {
  // The user message as it was sent: a question's text, a capture's prompt with its recognised
  // text (OCR mode) or with its picture's bytes (image mode).
  llm::ConversationMessage sent{"user", {}};
  std::string answer{};
  bool capture = false;
  // The exchange reached the history; one that did not keeps every request that sends it out
  // of the history too.
  bool kept = true;
};

// The remembered exchanges and the user's choice to remember them. Safe to use from any thread.
class RememberedConversation {
public:
  bool remembering() const;
  void setRemembering(bool on);

  // A capture starts the conversation afresh; a question goes on with it.
  void add(Exchange exchange);
  // The exchanges so far, oldest first.
  std::vector<Exchange> exchanges() const;
  // Replaces the whole conversation (one opened from the History view).
  void replace(std::vector<Exchange> exchanges);
  void clear();
  // True the first time in a conversation that it had to be cut: the panel says so once.
  bool firstCut();

private:
  mutable std::mutex mutex_;
  bool remembering_ = false;
  std::vector<Exchange> exchanges_;
  bool cutSaid_ = false;
};

// The process's one remembered conversation (owned by the application state).
RememberedConversation& rememberedConversation();

// Start-up, UI thread: takes the choice from the preferences.
void applyRememberConversation();
// The user's choice (Settings ▸ "Remember Conversation", off unless switched on). Any thread.
bool rememberConversation();
// UI thread: switches, saves the choice and shows or hides "New Conversation".
void setRememberConversation(QWidget* window, bool on);

// "New Conversation", Ctrl+N and clearing the history: the next question starts afresh, in the
// history too.
void startNewConversation();
// UI thread: the same, said in the panel.
void newConversationAsked();

struct FittedConversation {
  std::vector<llm::ConversationMessage> messages;
  bool cut = false; // older exchanges were left out
  int tokens = 0;   // the estimate for what is sent
};

// The messages for `question` after `exchanges`, within `contextTokens` less `answerTokens`
// (estimated at four bytes a token, an image at 768): the oldest exchanges go first, except the
// conversation's first capture, which the rest refers to, and the latest exchange, which the
// question most likely follows on from.
FittedConversation FitConversation(const std::vector<Exchange>& exchanges,
                                   const std::string& question, int contextTokens,
                                   int answerTokens);

// The context ("num_ctx") a conversation of `neededTokens` (answer room included) asks for: the
// usual one while it fits, else the next power of two, as far as the model's own context allows
// and no further than kLargestChatContext.
int ChatContextFor(int neededTokens, int modelContextTokens);
// Beyond this the server's memory, not the conversation, is the limit that matters.
inline constexpr int kLargestChatContext = 32768;

// The estimate FitConversation uses for a whole conversation with `question`.
int ConversationTokens(const std::vector<Exchange>& exchanges, const std::string& question);

} // namespace app
