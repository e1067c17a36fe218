#include "app/questions/ai_query.h"

#include <QCoreApplication>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/common/answer_endings.h"
#include "app/common/app_state.h"
#include "app/common/busy_state.h"
#include "app/common/common_texts.h"
#include "app/common/conversation_thread.h"
#include "app/common/libraries.h"
#include "app/common/output_panel.h"
#include "app/common/question_box.h"
#include "app/common/request_owner.h"
#include "app/common/retry_offer.h"
#include "app/common/text_templates.h"
#include "app/common/tray_icon.h"
#include "app/history/history_recording.h"
#include "app/history/history_texts.h"
#include "app/history/remembered_conversation.h"
#include "app/models/model_selection.h"
#include "app/models/server_choice.h"
#include "app/models/server_problems.h"
#include "app/questions/questions_texts.h"
#include "formatting/markdown_escape.h"
#include "llm/model_server.h"

namespace app {
namespace {

namespace texts = questions_texts;

// The question and the context go in exactly as they are: no trimming, escaping or limit.
std::string buildPrompt(const std::string& question, const std::string& context) {
  if (context.empty()) {
    return fillTemplate(texts::kPlainPrompt, {question});
  }
  return fillTemplate(texts::kFollowUpPrompt, {context, question});
}

// A question that could not be answered: the panel says why, the question comes back to the box,
// and Retry sends it again as it was.
void showFailure(std::string markdown, const std::string& question) {
  const QString text = QString::fromStdString(markdown);
  showForThreadRequest(
      [text, question = QString::fromStdString(question)] {
        renderOutput(text);
        giveQuestionBack(question);
        offerRetry([question] {
          questionResent(question);
          processAIQuery(question.toStdString());
        });
      },
      text, /*progress=*/false);
}

void record(const RequestRecord& request, const std::shared_ptr<ConversationHandle>& conversation,
            const std::string& question, std::string prompt, const llm::AnswerResult& answer) {
  recordTurn(request, conversation,
             {.kind = "question",
              .model = request.model,
              .mode = "text",
              .timeMs = nowMs(),
              .question = question,
              .prompt = std::move(prompt),
              .answer = answerOf(answer),
              .end = endOf(answer)});
}

// How many tokens the model's context holds, as the server says; the usual context when it does
// not say.
int modelContextTokens(const llm::ModelServer& client) {
  auto info = client.ShowModel(client.Model(), stopControlForThreadRequest());
  return info && info->contextLength ? *info->contextLength : llm::ChatContextTokens();
}

// `shownBefore`: the turns of the conversation shown above this one (remembering), or "".
void answerQuestion(const std::string& question,
                    const std::shared_ptr<const llm::ModelServer>& client,
                    const std::shared_ptr<ConversationHandle>& conversation,
                    const std::string& shownBefore) {
  const auto fail = [&](std::string markdown) { showFailure(shownBefore + markdown, question); };
  if (auto problem = serverAddressProblem()) {
    fail(std::move(*problem));
    return;
  }
  if (auto missing = missingModelServerLibrary()) {
    fail(std::move(*missing));
    return;
  }
  // A server that answers is used, wherever Ollama itself is installed (a container, another
  // machine): "not installed" is said only when nothing answers and no `ollama` is found.
  if (!client) {
    fail(std::string(localOllamaMissing() ? texts::kOllamaNotFound
                                          : common_texts::kOllamaNotRunning));
    return;
  }
  if (auto unusable = unusableServerText(*client, texts::kOllamaNotFound)) {
    fail(std::move(*unusable));
    return;
  }
  // The question and the model name show as written; the answer is Markdown.
  const std::string shownQuestion = formatting::escapeMarkdown(question);
  const std::string modelName = state().read(&SharedFields::currentModel);
  const std::string model = formatting::escapeMarkdown(modelName);
  auto control = controlForThreadRequest([shownQuestion, model,
                                          shownBefore](const std::string& partial) {
    return toQString(shownBefore + fillTemplate(texts::kAnswer, {shownQuestion, model, partial}));
  });
  // It has just answered: the client need not look again before the question goes.
  control.serverJustAnswered = true;
  // Remembering, a question after an answer goes on with the whole conversation; otherwise the
  // context of the last analysis goes along, as it always has. Either way, what was not kept
  // keeps the question out of the history too.
  RequestRecord request{.model = modelName, .mayKeep = threadRequest()->mayKeep};
  RememberedConversation& remembered = rememberedConversation();
  const bool remembering = remembered.remembering();
  std::vector<Exchange> earlier = remembering ? remembered.exchanges() : std::vector<Exchange>{};
  std::string prompt;
  std::string note;
  llm::AnswerResult answer;
  if (!earlier.empty()) {
    prompt = question;
    request.mayKeep = request.mayKeep && std::ranges::all_of(earlier, &Exchange::kept);
    // The context grows as the conversation needs and the model allows, so that a long answer's
    // room does not push every earlier turn out.
    const int answerTokens = llm::ChatAnswerTokens(client->answerLength());
    const int modelContext = modelContextTokens(*client);
    const int context =
        ChatContextFor(ConversationTokens(earlier, question) + answerTokens, modelContext);
    const auto fitted =
        FitConversation(earlier, question, std::min(context, modelContext), answerTokens);
    if (fitted.cut && remembered.firstCut()) {
      note = history_texts::kConversationCut;
    }
    answer = client->Chat(fitted.messages, control, context);
  } else {
    const auto [context, contextKept] = state().update([](const SharedFields& shared) {
      return std::pair{shared.currentContext, shared.currentContextKept};
    });
    request.mayKeep = request.mayKeep && (context.empty() || contextKept);
    prompt = buildPrompt(question, context);
    answer = client->ProcessTextOnly(prompt, std::string(), control);
  }
  record(request, conversation, question, prompt, answer);
  if (remembering && answer && threadRequestIsCurrent() && beganAfterLastClear(request)) {
    remembered.add({.sent = {"user", prompt}, .answer = answer->text, .kept = request.mayKeep});
  }
  if (!answer) {
    const llm::AnswerFailure& failure = answer.error();
    if (failure.stopped) {
      return;
    }
    std::string shown =
        withFailureAdvice(fillTemplate(texts::kRequestFailed, {failure.message}), failure, *client);
    if (!failure.partialAnswer.empty()) {
      shown = partialAnswerThen(
          fillTemplate(texts::kAnswer, {shownQuestion, model, failure.partialAnswer}), shown);
    }
    fail(std::move(shown));
    offerPullAfter(failure, *client);
    return;
  }
  // Only the answer is remembered: the context stays with the capture it came from, so a series
  // of questions keeps referring to the same analysis.
  ifThreadRequestIsCurrent([&] { state().write(&SharedFields::lastAIResponse, answer->text); });
  answerChanged();
  const QString turn = toQString(
      note +
      withLengthNote(fillTemplate(texts::kAnswer, {shownQuestion, model, answer->text}), *answer));
  const QString shown = toQString(shownBefore) + turn;
  showForThreadRequest(
      [conversation, remembering, turn, shown] {
        if (remembering) {
          conversation_thread::answered(conversation, turn);
        }
        updateOutputContent(shown);
        conversation_thread::followNewest(remembering);
      },
      shown, /*progress=*/false);
  announceAnswer();
}

} // namespace

void processAIQuery(const std::string& query) {
  if (query.empty()) {
    return;
  }
  // The client is set once at start-up on this thread; the task takes its own reference.
  std::shared_ptr<const llm::ModelServer> client = currentModelServer();
  const RememberedConversation& remembered = rememberedConversation();
  const bool remembering = remembered.remembering();
  std::shared_ptr<ConversationHandle> conversation = currentConversation();
  // Remembering, the panel shows the whole conversation, this question at its end.
  const std::string shownBefore =
      remembering
          ? conversation_thread::begin(conversation, !remembered.exchanges().empty()).toStdString()
          : std::string();
  startOwnedRequest(
      fillTemplate(common_texts::kQuestionRequest, {formatting::escapeMarkdown(query)}),
      fillTemplate(common_texts::kQuestionRequestLog, {query}),
      [query, client = std::move(client), conversation, shownBefore] {
        answerQuestion(query, client, conversation, shownBefore);
      });
  const QString thinking =
      toQString(shownBefore + fillTemplate(texts::kThinking, {formatting::escapeMarkdown(query)}));
  updateOutputContent(thinking);
  conversation_thread::followNewest(remembering);
  busy_state::panelShown(thinking, /*progress=*/true);
}

} // namespace app
