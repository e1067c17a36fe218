#include "app/models/server_problems.h"

#include <algorithm>

#include "app/common/common_texts.h"
#include "app/common/pull_offer.h"
#include "app/common/request_error_texts.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/server_choice.h"
#include "app/models/server_texts.h"
#include "formatting/markdown_escape.h"

namespace app {
namespace {

// Model names as the server writes them ("library/llava:13b-v1.6"): anything else would not be
// a command the user could paste as it is.
bool plainModelName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == ':' || c == '/';
  });
}

std::string openAIServerProblem(const llm::ServerCheck& check, const std::string& address) {
  if (check.failure == llm::FailureKind::NoAnswerInTime) {
    return fillTemplate(server_texts::kServerNotAnswering,
                        {address, llm::DurationInWords(check.limit)});
  }
  if (check.status == 401 || check.status == 403) {
    return fillTemplate(server_texts::kKeyRefusedPanel, {address});
  }
  return std::string(server_texts::kServerNotRunning) +
         (check.status != 0 ? fillTemplate(common_texts::kServerAnsweredStatus,
                                           {address, std::to_string(check.status)})
                            : fillTemplate(common_texts::kNothingAnsweredAt,
                                           {address, formatting::escapeMarkdown(check.message)}));
}

} // namespace

std::optional<std::string> unusableServerText(const llm::ModelServer& client,
                                              std::string_view notInstalledText) {
  return unusableServerText(client.CheckServer(stopControlForThreadRequest()), client,
                            notInstalledText);
}

std::optional<std::string> unusableServerText(const llm::ServerCheck& check,
                                              const llm::ModelServer& client,
                                              std::string_view notInstalledText) {
  if (check.running) {
    return std::nullopt;
  }
  const std::string address = formatting::escapeMarkdown(client.BaseURL);
  if (client.Kind() == llm::ServerKind::OpenAICompatible) {
    return openAIServerProblem(check, address);
  }
  // Something listens there: whether or not `ollama` is installed here, it is not answering.
  if (check.failure == llm::FailureKind::NoAnswerInTime) {
    return fillTemplate(common_texts::kOllamaNotAnswering,
                        {address, llm::DurationInWords(check.limit)});
  }
  const auto origin = serverAddressOrigin();
  // An address the user set is reported as it is: whether `ollama` is installed here says
  // nothing about the server there.
  if (origin && localOllamaMissing() && check.status == 0) {
    return fillTemplate(request_error_texts::kNothingAnswered,
                        {address, formatting::escapeMarkdown(check.message), std::string(*origin)});
  }
  if (localOllamaMissing() && !origin) {
    return std::string(notInstalledText);
  }
  return std::string(common_texts::kOllamaNotRunning) +
         (check.status != 0 ? fillTemplate(common_texts::kServerAnsweredStatus,
                                           {address, std::to_string(check.status)})
                            : fillTemplate(common_texts::kNothingAnsweredAt,
                                           {address, formatting::escapeMarkdown(check.message)})) +
         (origin ? fillTemplate(request_error_texts::kAddressCameFrom, {std::string(*origin)})
                 : std::string());
}

std::string withFailureAdvice(std::string errorText, const llm::AnswerFailure& failure,
                              const llm::ModelServer& client) {
  // The server's own words, not the JSON around them: flows put the message in unchanged.
  if (!failure.serverMessage.empty() && !failure.message.empty()) {
    if (const auto at = errorText.find(failure.message); at != std::string::npos) {
      errorText.replace(at, failure.message.size(),
                        fillTemplate(request_error_texts::kServerSaid,
                                     {std::to_string(failure.status),
                                      formatting::escapeMarkdown(failure.serverMessage)}));
    }
  }
  if (failure.kind != llm::FailureKind::ModelNotFound) {
    return errorText;
  }
  const std::string model = client.Model();
  // Some flows' own texts already give the command.
  if (errorText.find("ollama pull " + model) != std::string::npos) {
    return errorText;
  }
  const std::string shownModel = formatting::escapeMarkdown(model);
  const std::string address = formatting::escapeMarkdown(client.BaseURL);
  return errorText +
         (plainModelName(model) && client.Kind() == llm::ServerKind::Ollama
              ? fillTemplate(common_texts::kModelNotInstalled, {shownModel, address, model})
              : fillTemplate(common_texts::kModelNotInstalledNoCommand, {shownModel, address}));
}

void offerPullAfter(const llm::AnswerFailure& failure, const llm::ModelServer& client) {
  const std::string model = client.Model();
  // The same names the advice gives a command for: nothing else could be pulled as it is.
  if (failure.kind != llm::FailureKind::ModelNotFound || failure.stopped ||
      client.Kind() != llm::ServerKind::Ollama || !plainModelName(model)) {
    return;
  }
  runForThreadRequest([model] { offerPull(model); });
}

} // namespace app
