#pragma once

// Which server, of which kind, the program talks to: the environment of this run, else the
// saved choice, else the local Ollama.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/model_server.h"
#include "llm/server_address.h"

namespace llm {

// The variables OpenAI's own tools read: the base URL (ending in "/v1") and the API key.
inline constexpr const char* kOpenAIBaseUrlVariable = "OPENAI_BASE_URL";
inline constexpr const char* kOpenAIKeyVariable = "OPENAI_API_KEY";
// llama-server's own address, for an OpenAI-compatible choice saved without one.
inline constexpr std::string_view kDefaultOpenAIBaseUrl = "http://127.0.0.1:8080/v1";

// The variables that choose a server, as read (std::nullopt when unset); injected so tests need
// not touch the process environment.
struct ServerEnvironment {
  std::optional<std::string> ollamaHost;
  std::optional<std::string> openAIBaseUrl;
  std::optional<std::string> openAIKey;
};
ServerEnvironment ServerEnvironmentNow();

struct ResolvedModelServer {
  ServerKind kind = ServerKind::Ollama;
  ServerAddress address;
  ServerAddressSource source = ServerAddressSource::Default;
};

// OPENAI_BASE_URL, when set and not empty, chooses the OpenAI-compatible kind at that address;
// otherwise the saved kind ("ollama" or "openai") with its saved address, OLLAMA_HOST still
// winning for the Ollama kind. An unusable address is an error naming where it came from.
std::expected<ResolvedModelServer, std::string>
ResolveModelServer(const ServerEnvironment& environment, std::string_view savedKind,
                   std::string_view savedAddress);

// "ollama" or "openai", as the preferences file names the kind.
std::string_view ServerKindName(ServerKind kind);
ServerKind ServerKindFromName(std::string_view name);

} // namespace llm
