#pragma once

// Fetching a model onto an Ollama server (POST /api/pull) while it reports how far it got.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "llm/line_stream.h"
#include "llm/model_server.h"
#include "platform/http.h"

namespace llm {

class OllamaClient;

// Where a pull stands. A model comes in layers, each announced with its size when its download
// begins, so the total grows while the first layers arrive.
struct PullProgress {
  std::string status;         // the server's words for the step ("pulling manifest", "success")
  std::int64_t completed = 0; // bytes the server holds of every layer announced so far
  std::int64_t total = 0;     // the size of every layer announced so far; 0 before the first
};

// Why a pull did not finish.
struct PullFailure {
  std::string message;       // for the log: what failed, with the server's words quoted
  std::string serverMessage; // the server's `error` text exactly as written; "" when none came
  bool stopped = false;      // ended by PullControl::cancel
  FailureKind kind = FailureKind::Other;
};

struct PullControl {
  // Stops the transfer from another thread; the server keeps what it has, and a later pull of
  // the same name goes on from there.
  std::shared_ptr<platform::HttpCancel> cancel;
  // Each progress line, on the pulling thread, in order. Optional.
  std::function<void(const PullProgress&)> onProgress;
};

// Reads /api/pull's stream (one JSON object per line) as it arrives. Done once a line says
// "success"; an `error` line fails it with the server's text kept as written.
class PullStreamDecoder : public LineStreamDecoder {
public:
  explicit PullStreamDecoder(std::function<void(const PullProgress&)> onProgress);

  const PullProgress& Progress() const { return progress_; }
  const std::string& ServerError() const { return serverError_; }

private:
  void readLine(std::string_view line) override;

  struct Layer {
    std::int64_t completed = 0;
    std::int64_t total = 0;
  };
  std::function<void(const PullProgress&)> onProgress_;
  std::map<std::string, Layer, std::less<>> layers_; // by digest
  PullProgress progress_;
  std::string serverError_;
};

// Pulls `model` onto the server `client` talks to, blocking until it is there, fails or is
// stopped: never on the UI thread. Only silence for the client's time-out ends a slow download.
std::expected<void, PullFailure> PullModel(const OllamaClient& client, const std::string& model,
                                           const PullControl& control);

} // namespace llm
