#include "app/questions/ai_query.h"

#include <QCoreApplication>
#include <memory>

#include "app/common/common_texts.h"
#include "app/common/request_tasks.h"
#include "app/common/text_templates.h"
#include "app/questions/questions_texts.h"
#include "app/shell/app_state.h"
#include "app/shell/output_panel.h"
#include "app/shell/tray_icon.h"
#include "formatting/markdown_escape.h"
#include "llm/ollama_client.h"
#include "ui/ui_thread.h"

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

void showDirectly(std::string markdown) {
  ui::runOnUiThread(QCoreApplication::instance(),
                    [markdown = QString::fromStdString(markdown)] { renderOutput(markdown); });
}

void answerQuestion(const std::string& question,
                    const std::shared_ptr<const llm::OllamaClient>& client) {
  if (!llm::IsOllamaInstalled()) {
    showDirectly(std::string(texts::kOllamaNotFound));
    return;
  }
  if (!client || !client->IsOllamaRunning()) {
    showDirectly(std::string(common_texts::kOllamaNotRunning));
    return;
  }
  const std::string prompt = buildPrompt(question, state().read(&SharedFields::currentContext));
  auto answer = client->ProcessTextOnly(prompt, std::string());
  if (!answer) {
    showDirectly(fillTemplate(texts::kRequestFailed, {answer.error()}));
    return;
  }
  // Only the answer is remembered: the context stays with the capture it came from, so a series
  // of questions keeps referring to the same analysis.
  state().write(&SharedFields::lastAIResponse, *answer);
  // The question and the model name show as written; the answer is Markdown.
  const std::string model = formatting::escapeMarkdown(state().read(&SharedFields::currentModel));
  ui::runOnUiThread(QCoreApplication::instance(),
                    [shown = QString::fromStdString(fillTemplate(
                         texts::kAnswer, {formatting::escapeMarkdown(question), model, *answer}))] {
                      updateOutputContent(shown);
                    });
  announceAnswer();
}

} // namespace

void processAIQuery(const std::string& query) {
  if (query.empty()) {
    return;
  }
  updateOutputContent(
      toQString(fillTemplate(texts::kThinking, {formatting::escapeMarkdown(query)})));
  // The client is set once at start-up on this thread; the task takes its own reference.
  std::shared_ptr<const llm::OllamaClient> client = state().ollamaClient;
  startRequestTask([query, client = std::move(client)] { answerQuestion(query, client); });
}

} // namespace app
