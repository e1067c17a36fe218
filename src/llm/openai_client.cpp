/*
 * Turns prompts, screenshots and conversations into chat requests and sorts what comes back into
 * an answer or a typed failure. Each asking method builds the whole JSON body first and hands it
 * to complete, which waits for one reply or, when control.stream is set, passes the body on to
 * completeStreamed. The server check, the model list and the capability lookup start from the same
 * request() but set their own time limits. Transport errors and refused statuses of chat requests
 * go through transportFailure and statusFailure, so both modes word them alike. What a call
 * collects lives in its locals.
 */
#include "llm/openai_client.h"

#include "llm/model_facts.h"
#include "llm/openai_wire.h"
#include "llm/sse_decoding.h"
#include "platform/files.h"

#include <algorithm>
#include <utility>

namespace llm {
namespace {

// The connection flag is tested first, so a failure that carries both flags counts as
// NoConnection. A cancelled exchange with neither flag ends as Other; its cancellation travels
// separately in AnswerFailure.
FailureKind failureKind(const platform::HttpFailure& failure) {
  if (failure.couldNotConnect) {
    return FailureKind::NoConnection;
  }
  return failure.timedOut ? FailureKind::NoAnswerInTime : FailureKind::Other;
}

AnswerFailure failure(std::string message) {
  return AnswerFailure{std::move(message), {}, false};
}

// A refusal of the picture is worth knowing as such: the model is then used through OCR.
AnswerFailure withVisionRefusal(AnswerFailure failed) {
  // Only the message text is examined, and a match overwrites the kind set before, so this has to
  // be the last step in building a failure.
  if (SaysModelCannotSeeImages(failed.message)) {
    failed.kind = FailureKind::NoVision;
  }
  return failed;
}

} // namespace

OpenAIClient::OpenAIClient(std::string model, ClientOptions options)
    : ModelServer(std::move(model), std::move(options)) {}

std::string OpenAIClient::serverRoot() const {
  std::string root = BaseURL;
  if (root.ends_with("/v1")) {
    root.resize(root.size() - 3);
  }
  return root;
}

// Sets what all requests share. No time limit is set here: each caller adds its own, and the chat
// calls also add the method, the body and the content type.
platform::HttpRequest OpenAIClient::request(std::string_view url,
                                            const RequestControl& control) const {
  platform::HttpRequest request;
  request.url = std::string(url);
  if (!options().apiKey.empty()) {
    request.headers.push_back("Authorization: Bearer " + options().apiKey);
  }
  request.maxBodyBytes = options().maxResponseBytes;
  request.bypassProxy = ServerIsLocal();
  request.cancel = control.cancel;
  return request;
}

ServerCheck OpenAIClient::CheckServer(const RequestControl& control) const {
  ServerCheck check;
  // The shorter limit wins, and it is stored in the result so the caller can tell how long was
  // really waited.
  check.limit = std::min(options().timeout, kServerCheckTimeout);
  auto probe = request(BaseURL + "/models", control);
  probe.timeoutMs = static_cast<long>(check.limit.count());
  // The status alone decides the check, so the body is taken and dropped; returning true lets the
  // transfer go on.
  probe.onBodyChunk = [](std::string_view) { return true; };
  const auto response = platform::PerformHttpExchange(probe);
  if (!response) {
    check.failure = failureKind(response.error());
    check.message = response.error().message;
  } else if (response->status != 200) {
    // The status is filled in only when the server answered. A 401 thus leaves `running` unset but
    // still shows a reachable server, unlike the transport failure above.
    check.status = response->status;
    check.message = response->status == 401 || response->status == 403
                        ? std::string(kKeyRefused)
                        : "status " + std::to_string(response->status);
  } else {
    check.running = true;
  }
  return check;
}

std::expected<std::vector<std::string>, std::string>
OpenAIClient::GetAvailableModels(std::chrono::milliseconds limit) const {
  auto list = request(BaseURL + "/models", {});
  list.timeoutMs = static_cast<long>(limit.count());
  const auto response = platform::PerformHttpExchange(list);
  if (!response) {
    // Once part of an answer has arrived the connection evidently worked, so a later break is
    // reported as an unreadable response and not as a failed connection.
    if (response.error().answerStarted) {
      return std::unexpected("failed to decode response: " + response.error().message);
    }
    return std::unexpected("failed to connect to the model server at " + BaseURL + ": " +
                           response.error().message);
  }
  if (response->status != 200) {
    // Borrowed for its wording only: this method returns plain text, so the failure's kind is
    // dropped.
    return std::unexpected(statusFailure(response->status, response->body, {}).message);
  }
  auto names = DecodeOpenAIModelList(response->body);
  if (!names) {
    return std::unexpected("failed to decode response: " + names.error());
  }
  return names;
}

std::expected<ModelInfo, std::string> OpenAIClient::ShowModel(const std::string& model,
                                                              const RequestControl& control) const {
  // Any failure, including a status other than 200, becomes "no answer", because a server of
  // another make simply lacks the endpoint. That is why ShowModel itself returns no error, only
  // empty capabilities.
  const auto ask = [&](const std::string& url) -> std::optional<std::string> {
    auto question = request(url, control);
    question.timeoutMs =
        static_cast<long>(std::min(options().timeout, kServerCheckTimeout).count());
    const auto response = platform::PerformHttpExchange(question);
    if (!response || response->status != 200) {
      return std::nullopt;
    }
    return response->body;
  };
  // Three states matter: unset means no server said, false means text only, true means pictures
  // too.
  std::optional<bool> vision;
  if (const auto props = ask(serverRoot() + "/props")) {
    vision = DecodeLlamaCppVision(*props);
  }
  // The second endpoint is asked only while the question is open, and a cancelled call does not
  // start another request.
  if (!vision && !(control.cancel && control.cancel->Cancelled())) {
    if (const auto models = ask(serverRoot() + "/api/v0/models")) {
      vision = DecodeLmStudioVision(*models, model);
    }
  }
  ModelInfo info;
  // An unknown answer leaves the list empty, which callers can tell apart from a list holding just
  // "completion", a definite no to pictures.
  if (vision) {
    info.capabilities = *vision ? std::vector<std::string>{"completion", "vision"}
                                : std::vector<std::string>{"completion"};
  }
  return info;
}

AnswerResult OpenAIClient::ProcessScreenshot(const std::string& prompt, std::string_view image,
                                             const RequestControl& control) const {
  std::string body;
  {
    // A picture that cannot be prepared ends the call here, before anything is sent.
    auto picture = PictureForUpload(image);
    if (!picture) {
      return std::unexpected(failure("failed to prepare the picture: " + picture.error()));
    }
    std::vector<OpenAIMessage> messages;
    messages.push_back({"user", prompt, {}});
    messages.back().pictures.push_back(std::move(*picture));
    body = BuildOpenAIChatBody(Model(), messages, control.stream,
                               VisionSampling(options().answerLength));
  } // the compressed picture is released before the body goes out
  return complete(std::move(body), control);
}

AnswerResult OpenAIClient::ProcessTextOnly(const std::string& prompt,
                                           const std::string& extractedText,
                                           const RequestControl& control) const {
  const std::vector<OpenAIMessage> messages{{"user", BuildTextPrompt(prompt, extractedText)}};
  return complete(
      BuildOpenAIChatBody(Model(), messages, control.stream, TextSampling(options().answerLength)),
      control);
}

// Pictures are converted while the list is built, so one unusable picture anywhere in the
// conversation fails the whole call before any request. The text limits and temperature apply even
// when messages carry pictures.
AnswerResult OpenAIClient::Chat(const std::vector<ConversationMessage>& messages,
                                const RequestControl& control, int) const {
  std::vector<OpenAIMessage> sent;
  sent.reserve(messages.size());
  for (const ConversationMessage& message : messages) {
    sent.push_back({message.role, message.content});
    for (const std::string& image : message.images) {
      auto picture = PictureForUpload(image);
      if (!picture) {
        return std::unexpected(failure("failed to prepare the picture: " + picture.error()));
      }
      sent.back().pictures.push_back(std::move(*picture));
    }
  }
  return complete(
      BuildOpenAIChatBody(Model(), sent, control.stream, TextSampling(options().answerLength)),
      control);
}

// The partial answer is passed through so that text already streamed is not lost with the failure.
// Cancellation is carried as a flag beside the message, which is filled in all the same.
AnswerFailure OpenAIClient::transportFailure(const platform::HttpFailure& http, bool streamed,
                                             std::string partialAnswer) const {
  AnswerFailure failed{{}, std::move(partialAnswer), http.cancelled, failureKind(http)};
  // The wording quotes the configured timeout, so this fits only requests that ran under
  // options().timeout, as both chat paths do.
  const std::string limit = DurationInWords(options().timeout);
  if (failed.kind == FailureKind::NoAnswerInTime) {
    // For a stream that has begun, the limit measures silence; in the other cases it measures the
    // wait for the answer, hence two sentences. A reply that was not streamed gets the second one
    // even if some bytes had arrived.
    failed.message = http.answerStarted && streamed
                         ? "The model server at " + BaseURL +
                               " stopped sending the answer: nothing arrived for " + limit
                         : "The model server at " + BaseURL + " did not answer within " + limit;
  } else if (failed.kind == FailureKind::NoConnection) {
    failed.message = "failed to send request to the model server: could not connect to " + BaseURL +
                     " (" + http.message + ")";
  } else {
    failed.message = (http.answerStarted ? "failed to read response: "
                                         : "failed to send request to the model server: ") +
                     http.message;
  }
  return failed;
}

AnswerFailure OpenAIClient::statusFailure(long status, std::string_view body,
                                          std::string partialAnswer) const {
  // A body in none of the known error shapes, such as an HTML page from a proxy, is quoted as an
  // excerpt instead.
  const std::string said = OpenAIErrorMessage(body).value_or(QuoteExcerpt(body));
  AnswerFailure failed{{}, std::move(partialAnswer)};
  // Returns before the picture check below, so a refused key keeps its kind whatever the server's
  // text says.
  if (status == 401 || status == 403) {
    failed.kind = FailureKind::KeyRefused;
    failed.message = std::string(kKeyRefused) + " (status " + std::to_string(status) + ")" +
                     (said.empty() ? "" : ": " + said);
    return failed;
  }
  failed.message = "Model server error (status " + std::to_string(status) + "): " + said;
  // A 404 can also mean a wrong path in the base URL, so the text must speak of something missing
  // as well. The comparison is case-sensitive.
  if (status == 404 && (said.find("not found") != std::string::npos ||
                        said.find("does not exist") != std::string::npos)) {
    failed.kind = FailureKind::ModelNotFound;
  }
  return withVisionRefusal(std::move(failed));
}

AnswerResult OpenAIClient::complete(std::string body, const RequestControl& control) const {
  if (control.stream) {
    return completeStreamed(std::move(body), control);
  }
  auto exchange = request(BaseURL + "/chat/completions", control);
  exchange.method = "POST";
  exchange.body = std::move(body);
  exchange.headers.insert(exchange.headers.begin(), {"Content-Type: application/json", "Expect:"});
  // Without streaming the limit covers the whole exchange, including the time the model spends
  // generating.
  exchange.timeoutMs = static_cast<long>(options().timeout.count());
  auto response = platform::PerformHttpExchange(exchange);
  if (!response) {
    return std::unexpected(transportFailure(response.error(), /*streamed=*/false, {}));
  }
  if (response->status != 200) {
    return std::unexpected(statusFailure(response->status, response->body, {}));
  }
  // A server may answer 200 with nothing but an error.
  if (auto said = OpenAIErrorMessage(response->body)) {
    return std::unexpected(withVisionRefusal(failure("Model server error: " + *said)));
  }
  // Decoding comes after the error check; the other way round, a 200 holding only an error would
  // be reported as an answer without choices.
  auto answer = DecodeOpenAIAnswer(response->body);
  if (!answer) {
    return std::unexpected(failure("failed to unmarshal response: " + answer.error()));
  }
  return std::move(*answer);
}

// Chunks go to the decoder as they arrive, and it is given control.onPiece. Once the exchange is
// over, the outcome is settled in a fixed order: an error sent by the server, a broken transfer, a
// refused status, then an incomplete stream. The callbacks capture locals by reference, so the
// exchange has to be finished before this returns.
AnswerResult OpenAIClient::completeStreamed(std::string body, const RequestControl& control) const {
  ChatStreamDecoder decoder(options().maxResponseBytes, control.onPiece);
  // Stays 0 until the response starts, so chunks reach the decoder only after a 200 has been seen.
  long status = 0;
  std::string errorBody; // a refusal comes as one JSON object, not as a stream
  auto exchange = request(BaseURL + "/chat/completions", control);
  exchange.method = "POST";
  exchange.body = std::move(body);
  exchange.headers.insert(exchange.headers.begin(), {"Content-Type: application/json", "Expect:"});
  // A slow model's long answer may take far longer than the limit in all; only silence ends it.
  const auto limit = static_cast<long>(options().timeout.count());
  // The limit bounds connecting, and below it bounds silence; timeoutMs is left alone because it
  // would cut off a long answer that is still flowing.
  exchange.connectTimeoutMs = limit;
  exchange.lowSpeedBytesPerSecond = 1;
  // Whole seconds, rounded up and at least 1: 1500 ms gives (1500 + 999) / 1000 = 2, and 0 ms
  // gives 1.
  exchange.lowSpeedSeconds = std::max(1L, (limit + 999) / 1000);
  exchange.onResponseStart = [&](long code) {
    status = code;
    return true;
  };
  exchange.onBodyChunk = [&](std::string_view chunk) {
    if (status != 200) {
      // The error object is small; anything past this is read and dropped.
      constexpr std::size_t kKeptBytes = 64 * 1024;
      // Only the remaining room is filled: with 60 KiB kept, a 10 KiB chunk adds 4 KiB.
      if (errorBody.size() < kKeptBytes) {
        errorBody.append(chunk.substr(0, kKeptBytes - errorBody.size()));
      }
      return true;
    }
    // False ends the transfer, either because the decoder failed or because the stream is
    // complete. A complete answer may therefore come back as a failed exchange, which is why
    // Done() is consulted before the response is judged.
    return decoder.Feed(chunk) && !decoder.Done();
  };
  auto response = platform::PerformHttpExchange(exchange);
  const auto partial = [&](std::string message) {
    return std::unexpected(withVisionRefusal(AnswerFailure{std::move(message), decoder.Answer()}));
  };
  // Looked at before the transport result, since a transfer stopped over this error would
  // otherwise hide the server's own words.
  if (decoder.ServerError()) {
    return partial("Model server error: " + *decoder.ServerError());
  }
  if (!response && !decoder.Done()) {
    // The decoder's reason is more exact than the aborted transfer it caused. A cancelled call
    // skips it, so that transportFailure can set the cancelled flag.
    if (decoder.Error() && !response.error().cancelled) {
      return partial("failed to read response: " + *decoder.Error());
    }
    return std::unexpected(transportFailure(response.error(), /*streamed=*/true, decoder.Answer()));
  }
  // When the transfer was stopped after a complete stream there may be no response, and the status
  // noted at the response's start is used.
  if (response) {
    status = response->status;
  }
  if (status != 200) {
    return std::unexpected(statusFailure(status, errorBody, decoder.Answer()));
  }
  // A transfer that ended normally does not prove the stream was whole; Finish has the last word,
  // and what arrived is still handed over with the failure.
  if (!decoder.Finish()) {
    return partial("failed to read response: " + *decoder.Error());
  }
  return GeneratedAnswer{decoder.Answer(), decoder.ReachedLengthLimit()};
}

} // namespace llm
