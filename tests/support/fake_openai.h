#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_ollama.h" // RecordedRequest

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace testing_support {

// Which OpenAI-compatible server the double plays: what it says about vision, and the shape of
// its error bodies.
enum class OpenAIFlavour {
  LlamaCpp, // GET /props with "modalities"; errors {"error":{"message":...}}
  LmStudio, // GET /api/v0/models with "type"; errors {"error":"..."}
  OldVllm,  // says nothing about vision; errors {"object":"error","message":...}
  Vllm,     // says nothing about vision; errors {"error":{"message":...}}
};

// What goes wrong in a streamed answer, after about half of its pieces.
enum class OpenAIStreamFault {
  None,
  ErrorEvent, // a "data: {"error":{...}}" event, then the stream ends (status stays 200)
  Cut,        // the connection drops before "data: [DONE]"
};

struct FakeOpenAIModel {
  std::string id;
  bool vision = false;
};

// One chat request as decoded: the model, each message's text and the "data:" URLs of its
// pictures.
struct OpenAIChatCall {
  std::string model;
  std::vector<std::string> texts;
  std::vector<std::string> imageUrls;
  std::optional<int> maxTokens;
  bool stream = false;
};

// An in-process stand-in for an OpenAI-compatible server on 127.0.0.1, base URL ".../v1". It
// answers GET /v1/models and POST /v1/chat/completions (streamed and whole) as the real servers
// do: keep-alive comments and a null first piece in streams, "finish_reason":"length" at
// "max_tokens" (a token being a space-delimited word), 401 without the right key, 404 for an
// unknown model, and the flavour's refusal of a picture sent to a model without vision.
class FakeOpenAI {
public:
  explicit FakeOpenAI(OpenAIFlavour flavour = OpenAIFlavour::LlamaCpp);
  ~FakeOpenAI();
  FakeOpenAI(const FakeOpenAI&) = delete;
  FakeOpenAI& operator=(const FakeOpenAI&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const; // "http://127.0.0.1:PORT/v1"

  void setModels(std::vector<FakeOpenAIModel> models);
  // Requests must carry "Authorization: Bearer <key>"; empty: no key needed.
  void setApiKey(std::string key);
  void setResponder(std::function<std::string(const OpenAIChatCall&)> responder);
  void setStreamFault(OpenAIStreamFault fault);
  // A final chunk with "usage" and an empty "choices" before [DONE] (vLLM and others send it
  // when asked, some always).
  void setUsageChunks(bool on);
  // Waits this long between streamed pieces.
  void setPieceDelay(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const;
  std::vector<OpenAIChatCall> chatCalls() const;

private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void answerChat(const httplib::Request& request, httplib::Response& response);
  void sendError(httplib::Response& response, int status, const std::string& message,
                 const std::string& type) const;

  OpenAIFlavour flavour_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::vector<FakeOpenAIModel> models_;
  std::string apiKey_;
  std::function<std::string(const OpenAIChatCall&)> responder_;
  OpenAIStreamFault fault_ = OpenAIStreamFault::None;
  bool usageChunks_ = false;
  std::chrono::milliseconds pieceDelay_{0};
  std::vector<RecordedRequest> requests_;
  std::vector<OpenAIChatCall> chatCalls_;
};

} // namespace testing_support
