/*
 * Keeps one record of the model server in force and copies it into the client options. Start-up
 * and later changes both go through resolveChoice, which weighs the environment against the
 * preferences and stores either an address or a problem. The small query functions read that
 * record under one mutex. New options reach requests through createModelClient, called here only
 * when a stored key arrives late and otherwise left to the caller.
 */
#include "app/models/server_choice.h"

#include <mutex>

#include "app/common/output_panel.h"
#include "app/common/request_error_texts.h"
#include "app/common/request_owner.h"
#include "app/common/text_templates.h"
#include "app/models/api_key.h"
#include "app/models/model_selection.h"
#include "app/models/model_texts.h"
#include "formatting/markdown_escape.h"
#include "llm/model_server.h"
#include "llm/ollama_client.h"
#include "llm/server_resolution.h"

namespace app {
namespace {

struct Choice {
  llm::ServerKind kind = llm::ServerKind::Ollama;
  llm::ServerAddress address;
  // When set, kind, address and source hold their defaults, so the queries answer as for the local
  // Ollama.
  std::optional<std::string> problem;
  llm::ServerAddressSource source = llm::ServerAddressSource::Default;
};

// Not recursive: whatever resolveChoice calls while holding it must not come back to the queries
// below.
std::mutex choiceMutex;
Choice& choice() {
  static Choice record;
  return record;
}

} // namespace

namespace {

// With always set, the base URL is written even for the default, which is needed when the user
// goes back from another server to the local one.
void resolveChoice(bool always) {
  auto resolved =
      llm::ResolveModelServer(llm::ServerEnvironmentNow(), currentPreferences().ModelServerKind,
                              currentPreferences().ModelServerAddress);
  std::lock_guard lock(choiceMutex);
  if (!resolved) {
    choice() = {llm::ServerKind::Ollama, llm::ServerAddress{}, resolved.error()};
    return;
  }
  choice() = {resolved->kind, resolved->address, std::nullopt, resolved->source};
  // Starts from the options in force, so settings other than address, kind and key survive.
  llm::ClientOptions options = modelServerOptions();
  const bool openAI = resolved->kind == llm::ServerKind::OpenAICompatible;
  // The local Ollama default leaves options set before start-up (tests' own servers) alone.
  if (always || openAI || resolved->source != llm::ServerAddressSource::Default) {
    options.baseUrl = resolved->address.BaseUrl();
  }
  options.kind = resolved->kind;
  // The key goes to the OpenAI-compatible server only, never to an Ollama address.
  options.apiKey = openAI ? apiKeyInForce() : std::string();
  setModelServerOptions(options);
}

} // namespace

// Preferences are loaded first, since both steps after it read them.
void applyServerChoice() {
  loadPreferencesInForce();
  setStreamAnswers(currentPreferences().StreamAnswers);
  resolveChoice(false);
  // The stored key arrives from the Secret Service a moment later; the client follows it.
  if (serverKind() == llm::ServerKind::OpenAICompatible && !apiKeyFromEnvironment()) {
    loadApiKey([] {
      // An empty key would change nothing, so the client is rebuilt only for a real one.
      if (!apiKeyInForce().empty()) {
        resolveChoice(false);
        createModelClient();
      }
    });
  }
}

llm::ServerKind serverKind() {
  std::lock_guard lock(choiceMutex);
  return choice().kind;
}

void useServerChoice() {
  resolveChoice(true);
}

std::optional<std::string> serverAddressProblem() {
  std::lock_guard lock(choiceMutex);
  if (!choice().problem) {
    return std::nullopt;
  }
  // The reason can quote what the user typed, so it is escaped before it enters the Markdown
  // panel.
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
  // Takes the lock twice in turn, never nested, and looks for the command only when both answers
  // make it matter.
  return serverKind() == llm::ServerKind::Ollama && serverIsLoopback() && !llm::IsOllamaInstalled();
}

std::optional<std::string> serverShownInLabel() {
  std::lock_guard lock(choiceMutex);
  if (choice().problem || choice().address.IsLocalDefault()) {
    return std::nullopt;
  }
  return choice().address.HostPort();
}

} // namespace app
