/*
 * Turns prompts, screenshots and conversations into HTTP exchanges with an Ollama server and turns
 * the replies into answers or classified failures. An answer request first passes
 * startIfNotRunning, which may launch a local server, then builds its body and goes to generate,
 * which reads the reply whole or hands over to generateStreamed. Both paths share generateRequest
 * for the limits and transportFailure and statusFailure for the wording of errors. The cache of
 * model details is the only state this class adds to its base, and it has its own lock.
 */
#include "llm/ollama_client.h"

#include "llm/request_body.h"
#include "llm/response_decoding.h"
#include "llm/server_address.h"
#include "llm/stream_decoding.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace llm {
namespace {

// One diagnostic line on standard output, flushed so it shows up in order with other output.
template <typename... Args> void diagnostic(const char* format, Args... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

// The connection flag is tested first, so a failure that carries both flags counts as
// NoConnection.
FailureKind failureKind(const platform::HttpFailure& failure) {
  if (failure.couldNotConnect) {
    return FailureKind::NoConnection;
  }
  return failure.timedOut ? FailureKind::NoAnswerInTime : FailureKind::Other;
}

} // namespace

OllamaClient::OllamaClient(std::string model, ClientOptions options)
    : ModelServer(std::move(model), std::move(options)) {}

std::shared_ptr<OllamaClient> NewOllamaClient(const std::string& model,
                                              const ClientOptions& options) {
  return std::make_shared<OllamaClient>(model, options);
}

ServerCheck OllamaClient::probe(const RequestControl& control) const {
  ServerCheck check;
  // The shorter limit wins: a client time-out of 120 seconds is cut to 5 here, while one of 200 ms
  // stays 200 ms.
  check.limit = std::min(options().timeout, kServerCheckTimeout);
  platform::HttpRequest request;
  request.url = BaseURL + "/api/tags";
  request.timeoutMs = static_cast<long>(check.limit.count());
  request.bypassProxy = ServerIsLocal();
  request.cancel = control.cancel;
  // Only the status matters; the list itself is not kept.
  request.onBodyChunk = [](std::string_view) { return true; };
  const auto response = platform::PerformHttpExchange(request);
  if (!response) {
    check.failure = failureKind(response.error());
    check.message = response.error().message;
  } else if (response->status != 200) {
    // A reply with another status leaves failure at Other and running at false, so the status
    // field is what tells it apart from a transport failure.
    check.status = response->status;
    check.message = "status " + std::to_string(response->status);
  } else {
    check.running = true;
  }
  return check;
}

bool OllamaClient::IsOllamaRunning() const {
  return probe({}).running;
}

bool OllamaClient::IsOllamaRunning(const RequestControl& control) const {
  return probe(control).running;
}

ServerCheck OllamaClient::CheckServer(const RequestControl& control) const {
  return probe(control);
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

// The cheap tests come first, so the probe costs a round trip only for a local server the caller
// has not just seen answer. Any failed probe leads to a launch, whether it was refused, timed out
// or met a status other than 200. Success here means that nothing prevented the request from going
// ahead, not that a server is up.
std::expected<void, std::string>
OllamaClient::startIfNotRunning(const RequestControl& control) const {
  // A server on another machine is not ours to start; the request itself reports it missing.
  if (!ServerIsLocal() || control.serverJustAnswered || probe(control).running) {
    return {};
  }
  // A cancelled probe also reports the server as not running; without this test, pressing Stop
  // during the probe would launch Ollama.
  if (control.cancel && control.cancel->Cancelled()) {
    return {}; // the request that follows reports the stop
  }
  return StartOllama();
}

std::expected<std::vector<std::string>, std::string>
OllamaClient::GetAvailableModels(std::chrono::milliseconds limit) const {
  platform::HttpRequest request;
  request.url = BaseURL + "/api/tags";
  // The limit is used as given, without the kServerCheckTimeout cap that probe and ShowModel
  // apply.
  request.timeoutMs = static_cast<long>(limit.count());
  request.maxBodyBytes = options().maxResponseBytes;
  request.bypassProxy = ServerIsLocal();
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

namespace {

// For failures with no HTTP status and no partial answer; kind stays Other.
AnswerFailure failure(std::string message) {
  return AnswerFailure{std::move(message), {}, false};
}

} // namespace

AnswerResult OllamaClient::ProcessScreenshot(const std::string& prompt, std::string_view image,
                                             const RequestControl& control) const {
  // A launch that fails ends the request here, before any body is built. A launch that succeeds is
  // not waited for, so the request may still meet a server that is coming up and fail as
  // NoConnection.
  if (auto started = startIfNotRunning(control); !started) {
    return std::unexpected(failure(started.error()));
  }
  diagnostic("Screenshot file size: %zu bytes\n", image.size());
  // The model name is copied at this point, after the probe, so a SetModel made while the probe
  // was waiting still takes effect.
  std::string body =
      BuildVisionRequestBody(Model(), prompt, image, control.stream, options().answerLength);
  // Works out the padded Base64 length from the byte count, four characters for each started group
  // of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  diagnostic("Base64 image size: %zu characters\n", (image.size() + 2) / 3 * 4);
  return generate(std::move(body), /*reportProgress=*/true, control);
}

AnswerResult OllamaClient::ProcessTextOnly(const std::string& prompt,
                                           const std::string& extractedText,
                                           const RequestControl& control) const {
  if (auto started = startIfNotRunning(control); !started) {
    return std::unexpected(failure(started.error()));
  }
  return generate(BuildTextRequestBody(Model(), BuildTextPrompt(prompt, extractedText),
                                       control.stream, options().answerLength),
                  /*reportProgress=*/false, control);
}

AnswerResult OllamaClient::Chat(const std::vector<ConversationMessage>& messages,
                                const RequestControl& control, int contextTokens) const {
  if (auto started = startIfNotRunning(control); !started) {
    return std::unexpected(failure(started.error()));
  }
  // Only the body and the path differ from a text request; the reply takes the same route through
  // generate.
  return generate(BuildChatRequestBody(Model(), messages, control.stream, options().answerLength,
                                       contextTokens),
                  /*reportProgress=*/false, control, "/api/chat");
}

std::expected<ModelInfo, std::string> OllamaClient::ShowModel(const std::string& model,
                                                              const RequestControl& control) const {
  {
    // The lock covers the lookup and is released before the network call, so a slow server does
    // not block threads asking about models already known. Two threads may therefore ask about the
    // same new model at once.
    std::lock_guard lock(shownMutex_);
    if (const auto known = shown_.find(model); known != shown_.end()) {
      return known->second;
    }
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = BaseURL + "/api/show";
  request.body = BuildShowRequestBody(model);
  request.headers = {"Content-Type: application/json"};
  request.timeoutMs = static_cast<long>(std::min(options().timeout, kServerCheckTimeout).count());
  request.maxBodyBytes = options().maxResponseBytes;
  request.bypassProxy = ServerIsLocal();
  request.cancel = control.cancel;
  const auto response = platform::PerformHttpExchange(request);
  if (!response) {
    return std::unexpected("failed to connect to Ollama: " + response.error().message);
  }
  if (response->status != 200) {
    return std::unexpected("Ollama API error (status " + std::to_string(response->status) +
                           "): " + QuoteExcerpt(response->body));
  }
  auto info = DecodeModelInfo(response->body);
  if (info) {
    std::lock_guard lock(shownMutex_);
    // If another thread stored this model in the meantime, emplace keeps that first entry; this
    // caller still returns the answer it received itself.
    shown_.emplace(model, *info);
  }
  return info;
}

AnswerFailure OllamaClient::transportFailure(const platform::HttpFailure& http, bool streamed,
                                             std::string partialAnswer) const {
  // A cancelled exchange is marked stopped whatever its kind, so callers can tell a deliberate
  // stop from a fault without reading the message.
  AnswerFailure failed{{}, std::move(partialAnswer), http.cancelled, failureKind(http)};
  const std::string limit = DurationInWords(options().timeout);
  // curl's own words for these ("Operation timed out after 120001 milliseconds with 0 bytes
  // received") say neither which server nor what to make of it.
  if (failed.kind == FailureKind::NoAnswerInTime) {
    // Silence partway through is reported only for a streamed answer. A plain request has one
    // limit for the whole exchange, so running out of time means "did not answer within" even if
    // some bytes had arrived.
    failed.message =
        http.answerStarted && streamed
            ? "Ollama at " + BaseURL + " stopped sending the answer: nothing arrived for " + limit
            : "Ollama at " + BaseURL + " did not answer within " + limit;
  } else if (failed.kind == FailureKind::NoConnection) {
    failed.message = "failed to send request to Ollama: could not connect to " + BaseURL + " (" +
                     http.message + ")";
  } else {
    failed.message =
        (http.answerStarted ? "failed to read response: " : "failed to send request to Ollama: ") +
        http.message;
  }
  return failed;
}

// For a streamed request, body is the start of the refusal that generateStreamed kept, so the
// excerpt, the server message and the search below work on that part.
AnswerFailure OllamaClient::statusFailure(long status, std::string_view body,
                                          std::string partialAnswer) const {
  AnswerFailure failed{"Ollama API error (status " + std::to_string(status) +
                           "): " + QuoteExcerpt(body),
                       std::move(partialAnswer)};
  failed.status = status;
  failed.serverMessage = DecodeErrorMessage(body);
  // The server's words for a model it does not have: "model 'NAME' not found".
  if (status == 404 && body.find("not found") != std::string_view::npos) {
    // Both the 404 and the wording are required; any other refusal keeps kind Other and is
    // explained by its status and excerpt.
    failed.kind = FailureKind::ModelNotFound;
  }
  return failed;
}

platform::HttpRequest OllamaClient::generateRequest(std::string body, const RequestControl& control,
                                                    std::string_view path) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = BaseURL + std::string(path);
  request.body = std::move(body);
  // No "Expect: 100-continue" round trip before a large image body.
  request.headers = {"Content-Type: application/json", "Expect:"};
  // One time-out serves two purposes: for a plain request it bounds the whole exchange, for a
  // streamed one it bounds connecting and, separately, each silence.
  const auto limit = static_cast<long>(options().timeout.count());
  if (control.stream) {
    // A slow model's long answer may take far longer than the limit in all; only silence ends it
    // (curl counts the stall in whole seconds).
    request.connectTimeoutMs = limit;
    request.lowSpeedBytesPerSecond = 1;
    // Rounds up to whole seconds: 120000 ms gives 120 and 200 ms gives 1. The floor of 1 matters
    // for a zero limit, because curl takes a low-speed time of 0 as no stall check at all.
    request.lowSpeedSeconds = std::max(1L, (limit + 999) / 1000);
  } else {
    request.timeoutMs = limit;
  }
  request.maxBodyBytes = options().maxResponseBytes;
  request.bypassProxy = ServerIsLocal();
  request.cancel = control.cancel;
  return request;
}

// reportProgress turns on the diagnostic lines, which only screenshot requests ask for. The body
// is moved into whichever path is taken and is gone afterwards.
AnswerResult OllamaClient::generate(std::string body, bool reportProgress,
                                    const RequestControl& control, std::string_view path) const {
  if (control.stream) {
    return generateStreamed(std::move(body), reportProgress, path, control);
  }
  auto response = platform::PerformHttpExchange(generateRequest(std::move(body), control, path));
  if (!response) {
    return std::unexpected(transportFailure(response.error(), /*streamed=*/false, {}));
  }
  if (reportProgress) {
    diagnostic("Ollama response status: %ld\n", response->status);
  }
  // The status is judged before decoding, so a refusal is reported in the server's words and not
  // as a malformed answer.
  if (response->status != 200) {
    return std::unexpected(statusFailure(response->status, response->body, {}));
  }
  auto answer = DecodeGenerateAnswer(response->body);
  if (!answer) {
    return std::unexpected(failure("failed to unmarshal response: " + answer.error() +
                                   " (body: " + QuoteExcerpt(response->body) + ")"));
  }
  if (reportProgress) {
    diagnostic("Model response received: %zu characters\n", answer->text.size());
  }
  // The decoder's result has a different error type from AnswerResult, so the value alone is moved
  // out.
  return std::move(*answer);
}

// The callbacks capture this function's locals by reference, which works because
// PerformHttpExchange returns only once the exchange is over. They sort the bytes by status: a 200
// feeds the decoder, anything else fills errorBody.
AnswerResult OllamaClient::generateStreamed(std::string body, bool reportProgress,
                                            std::string_view path,
                                            const RequestControl& control) const {
  GenerateStreamDecoder decoder(options().maxResponseBytes, control.onPiece);
  long status = 0;
  std::string errorBody; // a refusal comes as one JSON object, not as a stream
  auto request = generateRequest(std::move(body), control, path);
  // The status has to be known before the body arrives, because the chunk callback uses it to tell
  // answer text from a refusal.
  request.onResponseStart = [&](long code) {
    status = code;
    return true;
  };
  request.onBodyChunk = [&](std::string_view chunk) {
    if (status != 200) {
      // Only the quoted start is ever shown; the rest is read and dropped.
      constexpr std::size_t kKeptBytes = kQuotedCharacters * 4 + 1; // 4 = longest UTF-8
      // A chunk is cut to the room left, so errorBody never grows past kKeptBytes however long the
      // refusal is.
      if (errorBody.size() < kKeptBytes) {
        errorBody.append(chunk.substr(0, kKeptBytes - errorBody.size()));
      }
      // Reading on lets the exchange finish normally, so the refusal is reported through its
      // status instead of as a broken transfer.
      return true;
    }
    // Whatever follows the final line is not needed; ending there also frees the connection.
    return decoder.Feed(chunk) && !decoder.Done();
  };
  auto response = platform::PerformHttpExchange(request);
  const auto partial = [&](std::string message) {
    return std::unexpected(AnswerFailure{std::move(message), decoder.Answer()});
  };
  // Returning false after the final line makes the exchange end as a failure although the answer
  // is complete, so a failed response counts only while the decoder is not done.
  if (!response && !decoder.Done()) {
    // When the decoder rejected the data, the transport error merely reflects that the callback
    // ended the transfer, so the decoder's reason is given instead. A cancellation takes
    // precedence, so that it is still reported as stopped.
    if (decoder.Error() && !response.error().cancelled) {
      return partial("failed to read response: " + *decoder.Error());
    }
    return std::unexpected(transportFailure(response.error(), /*streamed=*/true, decoder.Answer()));
  }
  // With no response, the transfer was ended after the final line, and status keeps the 200 that
  // onResponseStart recorded.
  if (response) {
    status = response->status;
  }
  if (reportProgress) {
    diagnostic("Ollama response status: %ld\n", status);
  }
  if (status != 200) {
    return std::unexpected(statusFailure(status, errorBody, decoder.Answer()));
  }
  // A connection that closes normally does not prove the answer is whole; Finish decides that, and
  // if it refuses, the pieces received so far travel with the failure.
  if (!decoder.Finish()) {
    return partial("failed to read response: " + *decoder.Error());
  }
  if (reportProgress) {
    diagnostic("Model response received: %zu characters\n", decoder.Answer().size());
  }
  // The length-limit flag goes along with the text, so the caller can tell an answer cut off by
  // the token limit from one that ended by itself.
  return GeneratedAnswer{decoder.Answer(), decoder.ReachedLengthLimit()};
}

} // namespace llm
