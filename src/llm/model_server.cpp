/*
 * Holds what does not depend on the API a server speaks: the trimmed base URL, the locked model
 * name and the short request overloads. Those overloads fill in a default time limit or an empty
 * RequestControl, call the virtual forms the client classes implement, and reduce a failure to its
 * message. A screenshot request passes from the prompt-only form to the one that loads the capture
 * file, then to the one that takes bytes.
 */
#include "llm/model_server.h"

#include "llm/ollama_client.h"
#include "llm/openai_client.h"
#include "llm/server_address.h"
#include "platform/files.h"

#include <algorithm>

#include <utility>

namespace llm {
namespace {

std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

// An address that does not parse counts as remote, so its requests do not bypass the proxy.
bool serverIsLocal(const std::string& baseUrl) {
  const auto address = ParseServerAddress(baseUrl, "base URL");
  return address && address->IsLoopback();
}

std::expected<std::string, std::string> messageOnly(AnswerResult result) {
  if (!result) {
    return std::unexpected(std::move(result.error().message));
  }
  return std::move(result->text);
}

} // namespace

// Adding 999 before dividing rounds up: 1500 ms gives "2 seconds", 1 ms "1 second" and 0 "0
// seconds".
std::string DurationInWords(std::chrono::milliseconds duration) {
  const auto seconds = (duration.count() + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Members initialise in declaration order: BaseURL reads options.baseUrl before options is moved
// from, and serverIsLocal_ then reads the finished BaseURL.
ModelServer::ModelServer(std::string model, ClientOptions options)
    : BaseURL(withoutTrailingSlashes(options.baseUrl)), options_(std::move(options)),
      serverIsLocal_(serverIsLocal(BaseURL)), model_(std::move(model)) {}

std::string ModelServer::Model() const {
  std::lock_guard lock(modelMutex_);
  return model_;
}

void ModelServer::SetModel(const std::string& model) {
  std::string copy = model; // allocate outside the lock
  std::lock_guard lock(modelMutex_);
  // The old name ends up in copy, which outlives the lock, so its memory is freed after the mutex
  // is released.
  model_.swap(copy);
}

std::expected<std::vector<std::string>, std::string> ModelServer::GetAvailableModels() const {
  return GetAvailableModels(options_.timeout);
}

std::expected<std::string, std::string>
ModelServer::ProcessScreenshot(const std::string& prompt) const {
  return messageOnly(ProcessScreenshot(prompt, RequestControl{}));
}

std::expected<std::string, std::string>
ModelServer::ProcessTextOnly(const std::string& prompt, const std::string& extractedText) const {
  return messageOnly(ProcessTextOnly(prompt, extractedText, RequestControl{}));
}

AnswerResult ModelServer::ProcessScreenshot(const std::string& prompt,
                                            const RequestControl& control) const {
  auto image = ReadCaptureFile();
  if (!image) {
    return std::unexpected(AnswerFailure{std::move(image.error()), {}});
  }
  return ProcessScreenshot(prompt, *image, control);
}

std::expected<std::string, std::string> ReadCaptureFile() {
  auto image = platform::ReadWholeFile(kCaptureFileName);
  if (!image) {
    return std::unexpected(std::string("failed to read screenshot file ") + kCaptureFileName +
                           ": " + image.error());
  }
  return image;
}

std::optional<bool> VisionOf(const ModelInfo& info) {
  if (info.capabilities.empty()) {
    return std::nullopt;
  }
  return std::ranges::find(info.capabilities, "vision") != info.capabilities.end();
}

std::shared_ptr<ModelServer> NewModelServer(const std::string& model,
                                            const ClientOptions& options) {
  if (options.kind == ServerKind::OpenAICompatible) {
    return std::make_shared<OpenAIClient>(model, options);
  }
  return std::make_shared<OllamaClient>(model, options);
}

} // namespace llm
