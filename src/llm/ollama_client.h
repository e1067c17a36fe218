#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "llm/model_info.h"
#include "llm/model_server.h"
#include "platform/http.h"

namespace llm {

// A model server that speaks Ollama's own API (/api/tags, /api/generate, /api/chat, /api/show).
class OllamaClient : public ModelServer {
public:
  OllamaClient(std::string model, ClientOptions options);

  ServerKind Kind() const override { return ServerKind::Ollama; }

  // True when GET /api/tags completes with status 200 within kServerCheckTimeout (or the
  // client's own time-out when shorter). Never fails.
  bool IsOllamaRunning() const;
  // The same, stoppable through control.cancel (false once stopped).
  bool IsOllamaRunning(const RequestControl& control) const;
  ServerCheck CheckServer(const RequestControl& control) const override;
  // Launches `systemctl --user start ollama` without waiting for it. The only error is a
  // failure to launch: "failed to start Ollama: %v".
  std::expected<void, std::string> StartOllama() const;

  using ModelServer::GetAvailableModels;
  std::expected<std::vector<std::string>, std::string>
  GetAvailableModels(std::chrono::milliseconds limit) const override;

  using ModelServer::ProcessScreenshot;
  using ModelServer::ProcessTextOnly;
  AnswerResult ProcessScreenshot(const std::string& prompt, std::string_view image,
                                 const RequestControl& control) const override;
  AnswerResult ProcessTextOnly(const std::string& prompt, const std::string& extractedText,
                               const RequestControl& control) const override;
  // Through /api/chat. `contextTokens` above ChatContextTokens() asks the server for that larger
  // context.
  AnswerResult Chat(const std::vector<ConversationMessage>& messages, const RequestControl& control,
                    int contextTokens = 0) const override;

  // POST /api/show. Blocks for up to kServerCheckTimeout: never on the UI thread. An answer is
  // kept for the client's life, so each model is asked about once; a failure is not kept.
  std::expected<ModelInfo, std::string>
  ShowModel(const std::string& model, const RequestControl& control = {}) const override;

private:
  ServerCheck probe(const RequestControl& control) const;
  std::expected<void, std::string> startIfNotRunning(const RequestControl& control) const;
  // `path`: /api/generate, or /api/chat, whose answers the same decoding reads.
  AnswerResult generate(std::string body, bool reportProgress, const RequestControl& control,
                        std::string_view path = kGeneratePath) const;
  AnswerResult generateStreamed(std::string body, bool reportProgress, std::string_view path,
                                const RequestControl& control) const;
  platform::HttpRequest generateRequest(std::string body, const RequestControl& control,
                                        std::string_view path) const;

  static constexpr std::string_view kGeneratePath = "/api/generate";
  AnswerFailure transportFailure(const platform::HttpFailure& http, bool streamed,
                                 std::string partialAnswer) const;
  AnswerFailure statusFailure(long status, std::string_view body, std::string partialAnswer) const;

  mutable std::mutex shownMutex_;
  mutable std::map<std::string, ModelInfo, std::less<>> shown_; // by model name as asked
};

std::shared_ptr<OllamaClient> NewOllamaClient(const std::string& model,
                                              const ClientOptions& options = {});

// True when `which ollama` would find the command (exit status 0); see platform::WhichProgram.
bool IsOllamaInstalled();

} // namespace llm
