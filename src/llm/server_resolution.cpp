/*
 * Decides which kind of server to use and at which address. ServerEnvironmentNow reads the
 * variables once, and ResolveModelServer works only on that copy and the saved values, leaving the
 * parsing to ParseServerAddress and ResolveServerAddress. The first source that applies settles
 * the matter: if its address is unusable the result is an error, not the next source.
 */
#include "llm/server_resolution.h"

#include <cstdlib>

namespace llm {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool present(const std::optional<std::string>& value) {
  return value && !value->empty();
}

} // namespace

ServerEnvironment ServerEnvironmentNow() {
  // Positional, so the order must match the members of ServerEnvironment.
  return {variable(kOllamaHostVariable), variable(kOpenAIBaseUrlVariable),
          variable(kOpenAIKeyVariable)};
}

std::string_view ServerKindName(ServerKind kind) {
  return kind == ServerKind::OpenAICompatible ? "openai" : "ollama";
}

// Anything but exactly "openai", an empty or unknown name included, means Ollama.
ServerKind ServerKindFromName(std::string_view name) {
  return name == "openai" ? ServerKind::OpenAICompatible : ServerKind::Ollama;
}

std::expected<ResolvedModelServer, std::string>
ResolveModelServer(const ServerEnvironment& environment, std::string_view savedKind,
                   std::string_view savedAddress) {
  if (present(environment.openAIBaseUrl)) {
    auto address = ParseServerAddress(*environment.openAIBaseUrl, kOpenAIBaseUrlVariable);
    if (!address) {
      return std::unexpected(address.error());
    }
    return ResolvedModelServer{ServerKind::OpenAICompatible, *address,
                               ServerAddressSource::Environment};
  }
  if (ServerKindFromName(savedKind) == ServerKind::OpenAICompatible) {
    // Decides both the address parsed and the source reported, so the built-in address is not
    // passed off as a saved one.
    const bool saved = !savedAddress.empty();
    auto address =
        ParseServerAddress(saved ? savedAddress : kDefaultOpenAIBaseUrl, "The saved model server");
    if (!address) {
      return std::unexpected(address.error());
    }
    return ResolvedModelServer{ServerKind::OpenAICompatible, *address,
                               saved ? ServerAddressSource::Preferences
                                     : ServerAddressSource::Default};
  }
  // Only the Ollama kind gets here, so OLLAMA_HOST has no say over a saved OpenAI-compatible
  // choice.
  auto resolved = ResolveServerAddress(environment.ollamaHost, savedAddress);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  return ResolvedModelServer{ServerKind::Ollama, resolved->address, resolved->source};
}

} // namespace llm
