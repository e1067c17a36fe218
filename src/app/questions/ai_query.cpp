#include "app/questions/ai_query.h"

#include <memory>

#include "app/shell/app_state.h"
#include "app/shell/output_panel.h"
#include "app/common/request_tasks.h"
#include "ui/ui_thread.h"
#include "llm/ollama_client.h"

namespace app {
namespace {

const std::string kFollowUpPromptStart =
    "You are a helpful AI assistant. You previously analyzed a screenshot or text and provided a "
    "solution. \n\nYour previous analysis was about: ";
const std::string kFollowUpPromptMiddle = "\n\nNow the user is asking a follow-up question: \"";
const std::string kFollowUpPromptEnd =
    "\"\n\nPlease answer their question in the context of your previous analysis with thorough "
    "detail. Ensure that your response is complete and does not end abruptly. Include detailed "
    "explanations and, if applicable, elaborate on time and space complexity.\n\nBe helpful, "
    "informative, and specific to the previous context.";

const std::string kPlainPromptStart =
    "You are a helpful AI assistant. Please answer the following question or request naturally "
    "and conversationally. Only provide code if specifically asked for it.\n\nQuestion: ";
const std::string kPlainPromptEnd =
    "\n\nPlease provide a helpful, informative and complete response with detailed explanations. "
    "Ensure that your answer is fully elaborated and does not stop abruptly.";

const QString kNotFoundText =
    QStringLiteral("## ⚠️ Ollama Not Found\n\nOllama is not installed.");
const QString kNotRunningText = QStringLiteral(
    "## ⚠️ Ollama Not Running\n\nPlease start Ollama manually:\n\n```bash\nollama "
    "serve\n```\n\n"
    "Or restart the app to auto-detect when it's running.");

// The question and the context go in exactly as they are: no trimming, escaping or limit.
std::string buildPrompt(const std::string& question, const std::string& context) {
  if (context.empty()) {
    return kPlainPromptStart + question + kPlainPromptEnd;
  }
  return kFollowUpPromptStart + context + kFollowUpPromptMiddle + question + kFollowUpPromptEnd;
}

QString thinkingText(const std::string& question) {
  return QStringLiteral("## 🤖 Thinking...\n\n**Question:** ") +
         QString::fromStdString(question) +
         QStringLiteral("\n\n*Analyzing your question and applying it to the current context...*");
}

QString answerText(const std::string& question, const std::string& model,
                   const std::string& answer) {
  return QStringLiteral("## 🤖 AI Response\n\n**Question:** ") +
         QString::fromStdString(question) + QStringLiteral("\n**Model:** ") +
         QString::fromStdString(model) + QStringLiteral("\n\n---\n\n") +
         QString::fromStdString(answer);
}

void showDirectly(QString markdown) {
  runOnUiThread([markdown = std::move(markdown)] { renderOutput(markdown); });
}

void answerQuestion(const std::string& question,
                    const std::shared_ptr<const llm::OllamaClient>& client) {
  if (!llm::IsOllamaInstalled()) {
    showDirectly(kNotFoundText);
    return;
  }
  if (!client || !client->IsOllamaRunning()) {
    showDirectly(kNotRunningText);
    return;
  }
  const std::string prompt = buildPrompt(question, state().read(&SharedFields::currentContext));
  auto answer = client->ProcessTextOnly(prompt, std::string());
  if (!answer) {
    showDirectly(QStringLiteral("## ❌ Error\n\n") + QString::fromStdString(answer.error()));
    return;
  }
  // Only the answer is remembered: the context stays with the capture it came from, so a series
  // of questions keeps referring to the same analysis.
  state().write(&SharedFields::lastAIResponse, *answer);
  QString shown = answerText(question, state().read(&SharedFields::currentModel), *answer);
  runOnUiThread([shown = std::move(shown)] { updateOutputContent(shown); });
}

} // namespace

void processAIQuery(const std::string& query) {
  if (query.empty()) {
    return;
  }
  updateOutputContent(thinkingText(query));
  // The client is set once at start-up on this thread; the task takes its own reference.
  std::shared_ptr<const llm::OllamaClient> client = state().ollamaClient;
  startRequestTask([query, client = std::move(client)] { answerQuestion(query, client); });
}

} // namespace app
