/*
 * Keeps the exchanges that a follow-up question sends again, and shortens them to what a model's
 * context can hold. The exchanges, the remembering switch and the record of whether a cut was
 * mentioned share one mutex, and readers get copies. To build a request, sizes are estimated, a
 * context size is chosen from the estimate, and the oldest exchanges are dropped until the rest
 * and the answer fit. Starting anew resets the remembered exchanges, the history's conversation
 * and the shared context together.
 */
#include "app/history/remembered_conversation.h"

#include <QMainWindow>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "app/common/app_state.h"
#include "app/common/dialogs.h"
#include "app/common/output_panel.h"
#include "app/common/text_templates.h"
#include "app/history/history_recording.h"
#include "app/history/history_texts.h"
#include "app/models/server_choice.h"

namespace app {
namespace {

// Flat estimate for each picture, whatever its size.
constexpr int kImageTokens = 768;

// Estimates one token per four bytes, rounded up: 5 bytes give 2, an empty text 0.
int tokensOf(const std::string& text) {
  return static_cast<int>((text.size() + 3) / 4);
}

int tokensOf(const llm::ConversationMessage& message) {
  return tokensOf(message.content) + static_cast<int>(message.images.size()) * kImageTokens;
}

int tokensOf(const Exchange& exchange) {
  return tokensOf(exchange.sent) + tokensOf(exchange.answer);
}

} // namespace

bool RememberedConversation::remembering() const {
  std::lock_guard lock(mutex_);
  return remembering_;
}

void RememberedConversation::setRemembering(bool on) {
  std::lock_guard lock(mutex_);
  remembering_ = on;
}

void RememberedConversation::add(Exchange exchange) {
  std::lock_guard lock(mutex_);
  // A capture begins a new subject, so earlier exchanges are dropped and a later cut may be
  // mentioned again.
  if (exchange.capture) {
    exchanges_.clear();
    cutSaid_ = false;
  }
  exchanges_.push_back(std::move(exchange));
}

std::vector<Exchange> RememberedConversation::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

void RememberedConversation::replace(std::vector<Exchange> exchanges) {
  std::lock_guard lock(mutex_);
  exchanges_ = std::move(exchanges);
  cutSaid_ = false;
}

void RememberedConversation::clear() {
  replace({});
}

// True on the first call since the last reset and false afterwards, because the exchange sets the
// flag while reading it. Calling it uses up that one true.
bool RememberedConversation::firstCut() {
  std::lock_guard lock(mutex_);
  return !std::exchange(cutSaid_, true);
}

std::shared_ptr<RememberedConversation> newRememberedConversation() {
  return std::make_shared<RememberedConversation>();
}

RememberedConversation& rememberedConversation() {
  return *state().conversation;
}

void applyRememberConversation() {
  rememberedConversation().setRemembering(currentPreferences().RememberConversation);
}

bool rememberConversation() {
  return rememberedConversation().remembering();
}

namespace {

// The choice in force, with "New Conversation" shown only while it is on.
void useRememberConversation(bool on) {
  rememberedConversation().setRemembering(on);
  // The button is looked up by object name; without a main window or button, only the switch
  // changes.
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

// All three must go: the exchanges feed the next request, the handle decides where its turn is
// stored, and the context holds the last capture's text.
void startNewConversation() {
  rememberedConversation().clear();
  startConversation();
  state().write(&SharedFields::currentContext, std::string());
}

void newConversationAsked() {
  startNewConversation();
  renderOutput(toQString(history_texts::kNewConversationStarted));
}

// Counts the new question but no room for its answer, which FitConversation reserves separately.
int ConversationTokens(const std::vector<Exchange>& exchanges, const std::string& question) {
  int total = tokensOf(question);
  for (const Exchange& exchange : exchanges) {
    total += tokensOf(exchange);
  }
  return total;
}

// Doubles the usual size until the need fits, then caps it. From a usual 4096, a need of 10000
// gives 16384, or 12000 if that is the limit. The result is never below the usual size, even for a
// smaller model limit.
int ChatContextFor(int neededTokens, int modelContextTokens) {
  const int usual = llm::ChatContextTokens();
  if (neededTokens <= usual) {
    return usual;
  }
  const int largest = std::min(modelContextTokens, kLargestChatContext);
  int context = usual;
  while (context < neededTokens && context < largest) {
    context *= 2;
  }
  return std::max(usual, std::min(context, largest));
}

FittedConversation FitConversation(const std::vector<Exchange>& all, const std::string& question,
                                   int contextTokens, int answerTokens) {
  std::vector<bool> kept(all.size(), true);
  const auto firstCapture = std::ranges::find_if(all, &Exchange::capture);
  FittedConversation fitted;
  fitted.tokens = ConversationTokens(all, question);
  // With a context of 8192 and 1024 for the answer, 7168 remain. Three exchanges of 3000, the
  // first a capture, plus a question of 100 make 9100; the second is dropped, leaving 6100.
  const int budget = contextTokens - answerTokens;
  // The latest exchange always stays; so does the first capture.
  for (std::size_t i = 0; i + 1 < all.size() && fitted.tokens > budget; ++i) {
    // With no capture, find_if returned the end, which no index equals, so any exchange but the
    // latest may go. If the protected ones alone exceed the budget, the result stays above it.
    if (all.begin() + static_cast<std::ptrdiff_t>(i) != firstCapture) {
      kept[i] = false;
      fitted.cut = true;
      fitted.tokens -= tokensOf(all[i]);
    }
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (kept[i]) {
      fitted.messages.push_back(all[i].sent);
      fitted.messages.push_back({"assistant", all[i].answer});
    }
  }
  // The new question comes last, after the kept pairs in their original order.
  fitted.messages.push_back({"user", question});
  return fitted;
}

} // namespace app
