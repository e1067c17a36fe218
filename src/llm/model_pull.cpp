/*
 * Asks Ollama to download a model and follows the JSON progress lines until one says "success".
 * PullModel feeds the chunks of a 200 response to PullStreamDecoder, whose base class cuts them
 * into lines for readLine, which updates progress_ and reports it. With another status the body is
 * collected for the error text instead. The request's callbacks write to PullModel's locals, and
 * the outcome is judged once the exchange has returned.
 */
#include "llm/model_pull.h"

#include "llm/ollama_client.h"
#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace llm {
namespace {

using nlohmann::json;

// Progress lines are short; a longer one is not the server's.
constexpr std::size_t kNoAnswerBytes = 0;

// A count that is missing, not a number or negative reads as 0, so no layer can pull the sums
// down.
std::int64_t byteCount(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) {
    return 0;
  }
  return std::max<std::int64_t>(0, found->get<std::int64_t>());
}

} // namespace

// readLine never calls takePiece, so an answer bound of zero is enough; a line may still take the
// base class's 65536 bytes of overhead.
PullStreamDecoder::PullStreamDecoder(std::function<void(const PullProgress&)> onProgress)
    : LineStreamDecoder(kNoAnswerBytes, nullptr), onProgress_(std::move(onProgress)) {}

void PullStreamDecoder::readLine(std::string_view line) {
  // Skips blank lines, including the lone \r of a CRLF ending, which would otherwise fail as bad
  // JSON.
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) {
    fail("failed to decode pull progress (line: " + QuoteExcerpt(line) + ")");
    return;
  }
  if (const auto error = object.find("error"); error != object.end() && !error->is_null()) {
    // An error that is not a string is kept as its JSON text, so an object's details still reach
    // the message.
    serverError_ = error->is_string() ? error->get<std::string>() : error->dump();
    fail("Ollama API error: " + QuoteExcerpt(serverError_));
    return;
  }
  const auto status = object.find("status");
  if (status == object.end() || !status->is_string()) {
    fail("failed to decode pull progress: no \"status\" (line: " + QuoteExcerpt(line) + ")");
    return;
  }
  progress_.status = status->get<std::string>();
  if (const auto digest = object.find("digest"); digest != object.end() && digest->is_string()) {
    // Without a positive total the layer is not recorded, and the sums stay as the last line left
    // them.
    if (const std::int64_t total = byteCount(object, "total"); total > 0) {
      // Layers report on their own, so the whole is the sum over every layer seen.
      layers_[digest->get<std::string>()] = {std::min(byteCount(object, "completed"), total),
                                             total};
      // Summed afresh because a layer's new line replaces its old one: 50 of 100 and 30 of 200
      // give 80 of 300, and when the first layer reaches 100 the sum is 130, not 180.
      progress_.completed = 0;
      progress_.total = 0;
      for (const auto& [name, layer] : layers_) {
        progress_.completed += layer.completed;
        progress_.total += layer.total;
      }
    }
  }
  done_ = progress_.status == "success";
  if (onProgress_) {
    onProgress_(progress_);
  }
}

std::expected<void, PullFailure> PullModel(const OllamaClient& client, const std::string& model,
                                           const PullControl& control) {
  PullStreamDecoder decoder(control.onProgress);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = client.BaseURL + "/api/pull";
  // Servers before "model" was named so read only "name"; newer ones take either.
  request.body = json{{"model", model}, {"name", model}, {"stream", true}}.dump();
  request.headers = {"Content-Type: application/json"};
  const long limit = static_cast<long>(client.timeout().count());
  // A download of gigabytes takes as long as it takes; only silence ends it.
  request.connectTimeoutMs = limit;
  request.lowSpeedBytesPerSecond = 1;
  // Rounds milliseconds up to whole seconds, with a minimum of one: 1500 gives 2, 200 gives 1.
  request.lowSpeedSeconds = std::max(1L, (limit + 999) / 1000);
  request.bypassProxy = client.ServerIsLocal();
  request.cancel = control.cancel;
  long status = 0;
  std::string errorBody;
  request.onResponseStart = [&](long code) {
    status = code;
    return true;
  };
  request.onBodyChunk = [&](std::string_view chunk) {
    if (status != 200) {
      constexpr std::size_t kKeptBytes = std::size_t{64} << 10;
      // Keeps the first 64 KiB: with 65000 bytes held, 536 more fit, and once full nothing is
      // added while the transfer goes on.
      errorBody.append(chunk.substr(0, kKeptBytes - std::min(kKeptBytes, errorBody.size())));
      return true;
    }
    // Asks to stop the transfer both on a decoding failure and once "success" has been read.
    return decoder.Feed(chunk) && !decoder.Done();
  };
  const auto response = platform::PerformHttpExchange(request);
  PullFailure failure;
  // A failed exchange does not count once "success" was read, since the chunk callback itself asks
  // to stop there.
  if (!response && !decoder.Done()) {
    failure.stopped = response.error().cancelled;
    // The decoder's error says more than the transfer error that stopping caused, but a
    // cancellation takes precedence over it.
    if (decoder.Error() && !failure.stopped) {
      failure.message = *decoder.Error();
      failure.serverMessage = decoder.ServerError();
      return std::unexpected(std::move(failure));
    }
    const auto& http = response.error();
    // If both flags are set, the failed connection wins over the timeout.
    failure.kind = http.couldNotConnect ? FailureKind::NoConnection
                   : http.timedOut      ? FailureKind::NoAnswerInTime
                                        : FailureKind::Other;
    failure.message = failure.kind == FailureKind::NoAnswerInTime
                          ? "Ollama at " + client.BaseURL + " sent nothing for " +
                                DurationInWords(client.timeout())
                          : (http.answerStarted ? "failed to read the pull's progress: "
                                                : "failed to send the pull to Ollama at " +
                                                      client.BaseURL + ": ") +
                                http.message;
    return std::unexpected(std::move(failure));
  }
  // Without a response, status keeps what onResponseStart stored; that is 200 here, as the decoder
  // is fed on no other status.
  if (response) {
    status = response->status;
  }
  if (status != 200) {
    failure.serverMessage = DecodeErrorMessage(errorBody);
    failure.message =
        "Ollama API error (status " + std::to_string(status) + "): " + QuoteExcerpt(errorBody);
    return std::unexpected(std::move(failure));
  }
  // A last line without its newline still counts, "success" included.
  if (!decoder.Done() && !decoder.Finish() && *decoder.Error() != kUnfinishedStream) {
    failure.message = *decoder.Error();
  } else if (decoder.Done()) {
    // Done() is asked again because Finish may just have read "success" from the leftover bytes.
    return {};
  } else {
    failure.message = "the pull ended before the server said it was finished";
  }
  failure.serverMessage = decoder.ServerError();
  return std::unexpected(std::move(failure));
}

} // namespace llm
