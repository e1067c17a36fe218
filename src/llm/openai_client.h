#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/model_server.h"
#include "llm/openai_wire.h"
#include "platform/http.h"

namespace llm {

// A model server that speaks the OpenAI-compatible chat API (llama-server, vLLM, LM Studio,
// LocalAI, Jan, Ollama's /v1): GET {base}/models and POST {base}/chat/completions, with the API
// key, when there is one, as a bearer token to this server only.
class OpenAIClient : public ModelServer {
public:
  OpenAIClient(std::string model, ClientOptions options);

  ServerKind Kind() const override { return ServerKind::OpenAICompatible; }

  ServerCheck CheckServer(const RequestControl& control) const override;
  using ModelServer::GetAvailableModels;
  std::expected<std::vector<std::string>, std::string>
  GetAvailableModels(std::chrono::milliseconds limit) const override;
  // Vision from llama.cpp's /props or LM Studio's /api/v0/models, both beside the base URL's
  // "/v1", as the capabilities "completion" and "vision"; no capabilities from servers that say
  // neither.
  std::expected<ModelInfo, std::string>
  ShowModel(const std::string& model, const RequestControl& control = {}) const override;

  using ModelServer::ProcessScreenshot;
  using ModelServer::ProcessTextOnly;
  // The capture as a PNG "data:" URL in the message's content parts.
  AnswerResult ProcessScreenshot(const std::string& prompt, std::string_view image,
                                 const RequestControl& control) const override;
  AnswerResult ProcessTextOnly(const std::string& prompt, const std::string& extractedText,
                               const RequestControl& control) const override;
  // The API has no context size to ask for: `contextTokens` is the server's own setting there.
  AnswerResult Chat(const std::vector<ConversationMessage>& messages, const RequestControl& control,
                    int contextTokens = 0) const override;

private:
  platform::HttpRequest request(std::string_view url, const RequestControl& control) const;
  AnswerResult complete(std::string body, const RequestControl& control) const;
  AnswerResult completeStreamed(std::string body, const RequestControl& control) const;
  AnswerFailure transportFailure(const platform::HttpFailure& http, bool streamed,
                                 std::string partialAnswer) const;
  // The server's refusal, its message read from any of the three error shapes.
  AnswerFailure statusFailure(long status, std::string_view body, std::string partialAnswer) const;
  // The address the non-OpenAI endpoints (/props, /api/v0/models) live under: the base URL
  // without its "/v1".
  std::string serverRoot() const;
};

// The error text of a refused API key (status 401 or 403), whatever else the server said.
inline constexpr std::string_view kKeyRefused = "the server refused the API key";

} // namespace llm
