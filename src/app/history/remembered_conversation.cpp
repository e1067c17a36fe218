#include "app/history/remembered_conversation.h"

#include <QMainWindow>
#include <QPushButton>
#include <atomic>
#include <mutex>
#include <utility>

#include "app/common/dialogs.h"
#include "app/common/text_templates.h"
#include "app/history/history_recording.h"
#include "app/history/history_texts.h"
#include "app/models/server_choice.h"
#include "app/shell/app_state.h"
#include "app/shell/output_panel.h"

namespace app {
namespace {

constexpr int kImageTokens = 768;

std::atomic<bool> remembering{false};
std::mutex conversationMutex;
std::vector<Exchange> exchanges;
bool cutSaid = false;

int tokensOf(const std::string& text) {
  return static_cast<int>((text.size() + 3) / 4);
}

llm::ConversationMessage userMessage(const Exchange& exchange, bool vision) {
  if (!exchange.capture) {
    return {"user", exchange.question};
  }
  if (vision && !exchange.image.empty()) {
    return {"user", exchange.question, {exchange.image}};
  }
  return {"user", exchange.ocrText.empty()
                      ? exchange.question
                      : llm::BuildTextPrompt(exchange.question, exchange.ocrText)};
}

int tokensOf(const llm::ConversationMessage& message) {
  return tokensOf(message.content) + static_cast<int>(message.images.size()) * kImageTokens;
}

} // namespace

void applyRememberConversation() {
  remembering = currentPreferences().RememberConversation;
}

bool rememberConversation() {
  return remembering;
}

namespace {

// The choice in force, with "New Conversation" shown only while it is on.
void useRememberConversation(bool on) {
  remembering = on;
  if (state().mainWindow) {
    if (auto* button =
            state().mainWindow->findChild<QPushButton*>(QStringLiteral("newConversationBtn"))) {
      button->setVisible(on);
    }
  }
}

} // namespace

void setRememberConversation(QWidget* window, bool on) {
  storePreferences(
      window, [on](config::Preferences& changed) { changed.RememberConversation = on; },
      [] { useRememberConversation(currentPreferences().RememberConversation); });
  useRememberConversation(on);
}

void rememberExchange(Exchange exchange) {
  std::lock_guard lock(conversationMutex);
  if (exchange.capture) {
    exchanges.clear();
    cutSaid = false;
  }
  exchanges.push_back(std::move(exchange));
}

std::vector<Exchange> rememberedExchanges() {
  std::lock_guard lock(conversationMutex);
  return exchanges;
}

void rememberConversationOf(std::vector<Exchange> opened) {
  std::lock_guard lock(conversationMutex);
  exchanges = std::move(opened);
  cutSaid = false;
}

void startNewConversation() {
  {
    std::lock_guard lock(conversationMutex);
    exchanges.clear();
    cutSaid = false;
  }
  startConversation();
  state().write(&SharedFields::currentContext, std::string());
}

void newConversationAsked() {
  startNewConversation();
  renderOutput(toQString(history_texts::kNewConversationStarted));
}

bool firstCutOfConversation() {
  std::lock_guard lock(conversationMutex);
  return !std::exchange(cutSaid, true);
}

FittedConversation FitConversation(const std::vector<Exchange>& all, const std::string& question,
                                   bool vision, int contextTokens, int answerTokens) {
  struct Pair {
    llm::ConversationMessage user, assistant;
    bool kept = true;
    bool pinned = false;
  };
  std::vector<Pair> pairs;
  int total = tokensOf(question);
  bool pinnedCapture = false;
  for (const Exchange& exchange : all) {
    Pair pair{userMessage(exchange, vision), {"assistant", exchange.answer}};
    pair.pinned = exchange.capture && !pinnedCapture;
    pinnedCapture = pinnedCapture || exchange.capture;
    total += tokensOf(pair.user) + tokensOf(pair.assistant);
    pairs.push_back(std::move(pair));
  }
  const int budget = contextTokens - answerTokens;
  FittedConversation fitted;
  for (Pair& pair : pairs) {
    if (total <= budget) {
      break;
    }
    if (!pair.pinned) {
      pair.kept = false;
      fitted.cut = true;
      total -= tokensOf(pair.user) + tokensOf(pair.assistant);
    }
  }
  for (Pair& pair : pairs) {
    if (pair.kept) {
      fitted.messages.push_back(std::move(pair.user));
      fitted.messages.push_back(std::move(pair.assistant));
    }
  }
  fitted.messages.push_back({"user", question});
  return fitted;
}

} // namespace app
