#include "app/models/server_choice.h"

#include <mutex>

#include "app/common/request_error_texts.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "app/shell/output_panel.h"
#include "formatting/markdown_escape.h"
#include "llm/ollama_client.h"

namespace app {
namespace {

struct Choice {
  llm::ServerAddress address;
  std::optional<std::string> problem;
  llm::ServerAddressSource source = llm::ServerAddressSource::Default;
};

std::mutex choiceMutex;
Choice& choice() {
  static Choice record;
  return record;
}

} // namespace

namespace {

void resolveChoice(bool always) {
  auto resolved = llm::ResolveServerAddress(llm::OllamaHostFromEnvironment(),
                                            currentPreferences().ModelServerAddress);
  std::lock_guard lock(choiceMutex);
  if (!resolved) {
    choice() = {llm::ServerAddress{}, resolved.error()};
    return;
  }
  choice() = {resolved->address, std::nullopt, resolved->source};
  // The default leaves options set before start-up (tests' own servers) alone.
  if (always || resolved->source != llm::ServerAddressSource::Default) {
    llm::ClientOptions options = modelServerOptions();
    options.baseUrl = resolved->address.BaseUrl();
    setModelServerOptions(options);
  }
}

} // namespace

void applyServerChoice() {
  loadPreferencesInForce();
  setStreamAnswers(currentPreferences().StreamAnswers);
  resolveChoice(false);
}

void useServerChoice() {
  resolveChoice(true);
}

std::optional<std::string> serverAddressProblem() {
  std::lock_guard lock(choiceMutex);
  if (!choice().problem) {
    return std::nullopt;
  }
  return fillTemplate(model_texts::kServerAddressProblem,
                      {formatting::escapeMarkdown(*choice().problem)});
}

void showServerAddressProblem() {
  if (auto problem = serverAddressProblem()) {
    updateOutputContent(toQString(*problem));
  }
}

std::optional<std::string_view> serverAddressOrigin() {
  std::lock_guard lock(choiceMutex);
  switch (choice().source) {
  case llm::ServerAddressSource::Environment:
    return request_error_texts::kAddressFromEnvironment;
  case llm::ServerAddressSource::Preferences:
    return request_error_texts::kAddressFromPreferences;
  case llm::ServerAddressSource::Default:
    break;
  }
  return std::nullopt;
}

bool serverIsLoopback() {
  std::lock_guard lock(choiceMutex);
  return choice().address.IsLoopback();
}

bool localOllamaMissing() {
  return serverIsLoopback() && !llm::IsOllamaInstalled();
}

std::optional<std::string> serverShownInLabel() {
  std::lock_guard lock(choiceMutex);
  if (choice().problem || choice().address.IsLocalDefault()) {
    return std::nullopt;
  }
  return choice().address.HostPort();
}

} // namespace app
