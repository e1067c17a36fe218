#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/model_info.h"
#include "llm/request_body.h"
#include "llm/response_decoding.h"
#include "platform/http.h"

namespace llm {

// Which API the model server speaks.
enum class ServerKind { Ollama, OpenAICompatible };

// The image every vision request sends, relative to the working directory. The capture flows
// and "Open Image" write it; ProcessScreenshot reads it.
inline constexpr const char* kCaptureFileName = "latest_screenshot.bmp";

// Where and how a client talks to the model server. The defaults are the product's; tests point
// a client at an in-process server with a short time-out.
struct ClientOptions {
  // Ollama's own API, or the OpenAI-compatible one most other servers speak.
  ServerKind kind = ServerKind::Ollama;
  // Ollama: scheme, host and port, no trailing slash. OpenAI-compatible: the base URL that
  // "/models" and "/chat/completions" follow, usually ending in "/v1".
  std::string baseUrl = "http://localhost:11434";
  // Sent as "Authorization: Bearer <key>" to the OpenAI-compatible server only; empty: none.
  std::string apiKey{};
  // Connect, send and the whole answer; a streamed answer instead ends when no byte has come for
  // this long, however long it runs while text still arrives.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // An answer body beyond this size is abandoned rather than held in memory.
  std::size_t maxResponseBytes = std::size_t{64} << 20;
  // How long the model's answers may grow (its token limit).
  AnswerLength answerLength = AnswerLength::Standard;
};

// A running server answers its model list at once; one that has not answered within this long
// is treated as not running, so a hung server cannot hold a request (or its thread) for minutes.
inline constexpr std::chrono::milliseconds kServerCheckTimeout = std::chrono::seconds(5);

// The start-up model list waits no longer than this, so a server that accepts connections but
// never answers cannot hold the window back; answers keep ClientOptions::timeout.
inline constexpr std::chrono::milliseconds kStartupModelListTimeout = std::chrono::seconds(3);

// How one answer request is run, beyond what the client itself knows.
struct RequestControl {
  // Stops the request from another thread (Stop, or a newer request taking over); the
  // connection is closed at once so the server stops generating. Optional.
  std::shared_ptr<platform::HttpCancel> cancel;
  // Sends "stream":true (the body otherwise unchanged) and reads the answer as it is produced.
  bool stream = false;
  // Each piece of a streamed answer, on the requesting thread, in order. Optional.
  std::function<void(std::string_view piece)> onPiece;
  // The caller has just seen the server answer its model list (CheckServer): the request goes
  // out without the client looking again first.
  bool serverJustAnswered = false;
};

// What kind of failure a request met, for advice beyond its message.
enum class FailureKind {
  Other,
  NoConnection,   // nothing accepted the connection at the server's address
  NoAnswerInTime, // the server accepted it but did not answer (or went silent) within the limit
  ModelNotFound,  // the server does not have the model asked for
  KeyRefused,     // the server refused the API key (401 or 403)
  NoVision,       // the model cannot see images: the server refused the picture
};

// Why an answer request failed, with whatever part of a streamed answer had arrived.
struct AnswerFailure {
  std::string message;       // the same wording as the plain request's error
  std::string partialAnswer; // the pieces received before the failure
  bool stopped = false;      // ended by RequestControl::cancel
  FailureKind kind = FailureKind::Other;
  long status = 0;             // the answer's HTTP status, when one came and was not 200
  std::string serverMessage{}; // the `error` member of such an answer's JSON body, when it had one
};
using AnswerResult = std::expected<GeneratedAnswer, AnswerFailure>;

// Whether the server answered its model list, and if not, why.
struct ServerCheck {
  bool running = false;
  FailureKind failure = FailureKind::Other; // NoConnection, NoAnswerInTime or Other
  std::string message;                      // the transport's description of the failure
  long status = 0;                          // the answer's status when it was not 200
  std::chrono::milliseconds limit{0};       // how long the check waited for an answer
};

// Whether a model sees images, from what its server said: unset when it said nothing (no
// capabilities: Ollama before 0.6.4, vLLM).
std::optional<bool> VisionOf(const ModelInfo& info);

// One model server, whatever API it speaks. The app talks to this only. Safe to share between
// threads: the model name has its own lock, and every request opens and closes its own HTTP
// exchange.
class ModelServer {
public:
  ModelServer(std::string model, ClientOptions options);
  virtual ~ModelServer() = default;
  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // Where requests go: Ollama's scheme, host and port, or the OpenAI-compatible base URL.
  const std::string BaseURL;

  virtual ServerKind Kind() const = 0;

  // The name the next request will send.
  std::string Model() const;
  // Replaces the model name; requests already building keep the name they copied.
  void SetModel(const std::string& model);

  // Whether the server answered its model list within kServerCheckTimeout, and if not, why.
  virtual ServerCheck CheckServer(const RequestControl& control) const = 0;
  // The installed model names in the server's order.
  std::expected<std::vector<std::string>, std::string> GetAvailableModels() const;
  // Same, giving up after `limit` (kStartupModelListTimeout at start-up).
  virtual std::expected<std::vector<std::string>, std::string>
  GetAvailableModels(std::chrono::milliseconds limit) const = 0;
  // What the server tells about `model`: its capabilities ("vision") and context length, as far
  // as it says. Blocks for up to kServerCheckTimeout: never on the UI thread.
  virtual std::expected<ModelInfo, std::string>
  ShowModel(const std::string& model, const RequestControl& control = {}) const = 0;

  // Sends the capture file with `prompt` to the current model; the answer text.
  std::expected<std::string, std::string> ProcessScreenshot(const std::string& prompt) const;
  // Sends "<prompt>\n\nText to analyze:\n<extractedText>" to the current model.
  std::expected<std::string, std::string> ProcessTextOnly(const std::string& prompt,
                                                          const std::string& extractedText) const;
  // The same requests, stoppable and optionally streamed.
  AnswerResult ProcessScreenshot(const std::string& prompt, const RequestControl& control) const;
  // The same with the capture's bytes as the caller read them (ReadCaptureFile), so that what
  // was sent can be kept without reading a file that may have changed since.
  virtual AnswerResult ProcessScreenshot(const std::string& prompt, std::string_view image,
                                         const RequestControl& control) const = 0;
  virtual AnswerResult ProcessTextOnly(const std::string& prompt, const std::string& extractedText,
                                       const RequestControl& control) const = 0;
  // Sends the conversation to the current model; the answer to its last message.
  // `contextTokens` above ChatContextTokens() asks for that larger context where the API can.
  virtual AnswerResult Chat(const std::vector<ConversationMessage>& messages,
                            const RequestControl& control, int contextTokens = 0) const = 0;

  // True when the server is on this machine: requests skip any proxy.
  bool ServerIsLocal() const { return serverIsLocal_; }

  std::chrono::milliseconds timeout() const { return options_.timeout; }
  AnswerLength answerLength() const { return options_.answerLength; }

protected:
  const ClientOptions& options() const { return options_; }

private:
  ClientOptions options_;
  bool serverIsLocal_ = false;
  mutable std::mutex modelMutex_;
  std::string model_;
};

// The capture file's bytes, or "failed to read screenshot file %s: %v".
std::expected<std::string, std::string> ReadCaptureFile();

// The client for the kind of server `options` names.
std::shared_ptr<ModelServer> NewModelServer(const std::string& model, const ClientOptions& options);

// "1 second", "5 seconds": a time limit as messages give it, rounded up to whole seconds.
std::string DurationInWords(std::chrono::milliseconds duration);

// True when the lower-cased name contains a known vision family ("llava", "llama3.2-vision",
// "bakllava", "moondream") anywhere, tag included: the guess where the server does not say.
bool IsVisionModel(std::string_view model);

// The models worth pulling when none is installed, best first.
std::vector<std::string> SuggestModelDownload();

} // namespace llm
