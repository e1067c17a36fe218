#pragma once

// The conversation a follow-up question continues when "Remember Conversation" is on: every
// earlier exchange goes to the model again through /api/chat, a capture with its image for a
// vision model and with its recognised text for a text model.

#include <string>
#include <vector>

#include "llm/request_body.h"

class QWidget;

namespace app {

struct Exchange {
  std::string question{}; // the user message as first sent (for a capture, its prompt)
  std::string ocrText{};  // a capture's recognised text, if it was read
  std::string image{};    // a capture's image bytes; empty for a question
  std::string answer{};
  bool capture = false;
};

// Start-up, UI thread: takes the choice from the preferences.
void applyRememberConversation();
// The user's choice (Settings ▸ "Remember Conversation", off unless switched on). Any thread.
bool rememberConversation();
// UI thread: switches, saves the choice and shows or hides "New Conversation".
void setRememberConversation(QWidget* window, bool on);

// Any thread. A capture starts the remembered conversation afresh; a question goes on with it.
void rememberExchange(Exchange exchange);
// The exchanges so far, oldest first.
std::vector<Exchange> rememberedExchanges();
// Replaces the remembered conversation (one opened from the History view).
void rememberConversationOf(std::vector<Exchange> exchanges);
// "New Conversation" and Ctrl+N: the next question starts afresh, in the history too.
void startNewConversation();
// UI thread: the same, said in the panel.
void newConversationAsked();
// True the first time in a conversation that it had to be cut: the panel says so once.
bool firstCutOfConversation();

struct FittedConversation {
  std::vector<llm::ConversationMessage> messages;
  bool cut = false; // older exchanges were left out
};

// The messages for `question` after `exchanges`, within `contextTokens` less `answerTokens`
// (estimated at four bytes a token, an image at 768): the oldest exchanges go first, except the
// conversation's first capture, which the rest refers to.
FittedConversation FitConversation(const std::vector<Exchange>& exchanges,
                                   const std::string& question, bool vision, int contextTokens,
                                   int answerTokens);

} // namespace app
