#include "llm/ollama_client.h"

#include "llm/request_body.h"
#include "llm/response_decoding.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

#include <cstdio>
#include <utility>

namespace llm {
namespace {

// One diagnostic line on standard output, flushed so it shows up in order with other output.
template <typename... Args> void diagnostic(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

} // namespace

OllamaClient::OllamaClient(std::string model, ClientOptions options)
    : BaseURL(withoutTrailingSlashes(options.baseUrl)), options_(std::move(options)),
      model_(std::move(model)) {}

std::shared_ptr<OllamaClient> NewOllamaClient(const std::string& model,
                                              const ClientOptions& options) {
  return std::make_shared<OllamaClient>(model, options);
}

std::string OllamaClient::Model() const {
  std::lock_guard lock(modelMutex_);
  return model_;
}

void OllamaClient::SetModel(const std::string& model) {
  std::string copy = model; // allocate outside the lock
  std::lock_guard lock(modelMutex_);
  model_.swap(copy);
}

bool OllamaClient::IsOllamaRunning() const {
  platform::HttpRequest request;
  request.url = BaseURL + "/api/tags";
  request.timeoutMs = static_cast<long>(options_.timeout.count());
  // Only the status matters; the list itself is not kept.
  request.onBodyChunk = [](std::string_view) { return true; };
  const auto response = platform::PerformHttpRequest(request);
  return response && response->status == 200;
}

std::expected<void, std::string> OllamaClient::StartOllama() const {
  // Not waited for: the server takes a while to come up, and the request that asked for it
  // goes ahead at once. The launcher reaps its own child, so no zombie is left behind.
  if (auto launched = platform::LaunchDetachedProcess("systemctl", {"--user", "start", "ollama"});
      !launched) {
    return std::unexpected("failed to start Ollama: " + launched.error());
  }
  return {};
}

std::expected<void, std::string> OllamaClient::startIfNotRunning() const {
  if (IsOllamaRunning()) {
    return {};
  }
  return StartOllama();
}

std::expected<std::vector<std::string>, std::string> OllamaClient::GetAvailableModels() const {
  platform::HttpRequest request;
  request.url = BaseURL + "/api/tags";
  request.timeoutMs = static_cast<long>(options_.timeout.count());
  request.maxBodyBytes = options_.maxResponseBytes;
  auto response = platform::PerformHttpExchange(request);
  if (!response) {
    // Once the answer has begun, a broken body is a decoding failure, not a connection one.
    if (response.error().answerStarted) {
      return std::unexpected("failed to decode response: " + response.error().message);
    }
    return std::unexpected("failed to connect to Ollama: " + response.error().message);
  }
  // The status is not examined: an error object simply lists no models.
  auto names = DecodeModelList(response->body);
  if (!names) {
    return std::unexpected("failed to decode response: " + names.error());
  }
  return names;
}

std::expected<std::string, std::string>
OllamaClient::ProcessScreenshot(const std::string& prompt) const {
  if (auto started = startIfNotRunning(); !started) {
    return std::unexpected(started.error());
  }
  std::string body;
  {
    auto image = platform::ReadWholeFile(kCaptureFileName);
    if (!image) {
      return std::unexpected(std::string("failed to read screenshot file ") + kCaptureFileName +
                             ": " + image.error());
    }
    diagnostic("Screenshot file size: %zu bytes\n", image->size());
    body = BuildVisionRequestBody(Model(), prompt, *image);
    diagnostic("Base64 image size: %zu characters\n", (image->size() + 2) / 3 * 4);
  } // the raw image is released before the body goes out
  return generate(std::move(body), /*reportProgress=*/true);
}

std::expected<std::string, std::string>
OllamaClient::ProcessTextOnly(const std::string& prompt, const std::string& extractedText) const {
  if (auto started = startIfNotRunning(); !started) {
    return std::unexpected(started.error());
  }
  return generate(BuildTextRequestBody(Model(), BuildTextPrompt(prompt, extractedText)),
                  /*reportProgress=*/false);
}

std::expected<std::string, std::string> OllamaClient::generate(std::string body,
                                                               bool reportProgress) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = BaseURL + "/api/generate";
  request.body = std::move(body);
  // No "Expect: 100-continue" round trip before a large image body.
  request.headers = {"Content-Type: application/json", "Expect:"};
  request.timeoutMs = static_cast<long>(options_.timeout.count());
  request.maxBodyBytes = options_.maxResponseBytes;
  auto response = platform::PerformHttpExchange(request);
  if (!response) {
    if (response.error().answerStarted) {
      return std::unexpected("failed to read response: " + response.error().message);
    }
    return std::unexpected("failed to send request to Ollama: " + response.error().message);
  }
  if (reportProgress) {
    diagnostic("Ollama response status: %ld\n", response->status);
  }
  if (response->status != 200) {
    return std::unexpected("Ollama API error (status " + std::to_string(response->status) +
                           "): " + response->body);
  }
  auto answer = DecodeGenerateAnswer(response->body);
  if (!answer) {
    return std::unexpected("failed to unmarshal response: " + answer.error() +
                           " (body: " + response->body + ")");
  }
  if (reportProgress) {
    diagnostic("Model response received: %zu characters\n", answer->size());
  }
  return answer;
}

} // namespace llm
