/*
 * Serves HTTP on a loopback port from background threads while a test sets it up and reads back
 * what arrived. GET and POST requests enter handle, which records them, checks the key, answers
 * the model and vision queries of the chosen flavour and hands chat requests to answerChat. That
 * method decodes the body, copies the current settings and sends the answer's words whole or as
 * server-sent events. mutex_ guards the settings and the records on both sides, and it is released
 * before a responder runs or a stream starts.
 */
#include "support/fake_openai.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

namespace testing_support {
namespace {

using nlohmann::json;

// Leaves the space at the end of its piece, so joining the pieces gives the text back exactly:
// "The model x" becomes "The ", "model " and "x". Empty text gives no pieces.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(' ', start);
    // The test for npos must come before the addition: npos + 1 wraps to 0, which would send the
    // loop back to the start for good.
    end = end == std::string::npos ? text.size() : end + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Builds one server-sent event, which the blank line at the end closes. Without a finish reason
// the key is left out, not sent as null.
std::string chunk(const json& delta, const json& finishReason = nullptr) {
  json choice = {{"index", 0}, {"delta", delta}};
  if (!finishReason.is_null()) {
    choice["finish_reason"] = finishReason;
  }
  return "data: " +
         json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"choices", {choice}}}
             .dump() +
         "\n\n";
}

} // namespace

// Binds before the thread starts, so port_ is settled by the time the constructor returns and
// handlers never see it change.
FakeOpenAI::FakeOpenAI(OpenAIFlavour flavour)
    : flavour_(flavour), server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A failed bind leaves port() at 0 and thread_ not joinable, which is why the destructor tests
  // before it joins.
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most 500 times 2 ms, about a second, for the accept loop to run, then returns either
  // way.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The handlers use this object through a captured pointer, so the listening thread has to end
// before the members go.
FakeOpenAI::~FakeOpenAI() {
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

// Holds the /v1 prefix, so /props and /api/v0/models are not below this URL but beside it.
std::string FakeOpenAI::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/v1";
}

void FakeOpenAI::setModels(std::vector<FakeOpenAIModel> models) {
  std::lock_guard lock(mutex_);
  models_ = std::move(models);
}

void FakeOpenAI::setApiKey(std::string key) {
  std::lock_guard lock(mutex_);
  apiKey_ = std::move(key);
}

// The function runs on a server thread without mutex_ held, so it may call this object's setters,
// and it must cope with overlapping calls. An empty function brings back the built-in sentence.
void FakeOpenAI::setResponder(std::function<std::string(const OpenAIChatCall&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

// Stays in force for later streams until set again. A stream already running keeps the fault it
// started with, and whole answers ignore it.
void FakeOpenAI::setStreamFault(OpenAIStreamFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void FakeOpenAI::setUsageChunks(bool on) {
  std::lock_guard lock(mutex_);
  usageChunks_ = on;
}

void FakeOpenAI::setPieceDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  pieceDelay_ = delay;
}

std::vector<RecordedRequest> FakeOpenAI::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<OpenAIChatCall> FakeOpenAI::chatCalls() const {
  std::lock_guard lock(mutex_);
  return chatCalls_;
}

// Reads no guarded state: flavour_ is set only at construction, so callers need not hold mutex_.
void FakeOpenAI::sendError(httplib::Response& response, int status, const std::string& message,
                           const std::string& type) const {
  json body;
  switch (flavour_) {
  case OpenAIFlavour::LmStudio:
    body = {{"error", message}};
    break;
  case OpenAIFlavour::OldVllm:
    body = {{"object", "error"}, {"message", message}, {"type", type}, {"code", status}};
    break;
  case OpenAIFlavour::LlamaCpp:
  case OpenAIFlavour::Vllm:
    body = {{"error", {{"message", message}, {"type", type}, {"code", status}}}};
    break;
  }
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void FakeOpenAI::handle(const httplib::Request& request, httplib::Response& response) {
  std::string key;
  {
    // This lock ends with its block because the routes below take mutex_ again, and a std::mutex
    // locked twice by one thread can deadlock. Recording comes before the key check, so refused
    // requests show up in requests() too.
    std::lock_guard lock(mutex_);
    RecordedRequest recorded{request.method, request.path, request.body, {}};
    for (const auto& [name, value] : request.headers) {
      recorded.headers.emplace(name, value);
    }
    requests_.push_back(std::move(recorded));
    key = apiKey_;
  }
  if (!key.empty() && request.get_header_value("Authorization") != "Bearer " + key) {
    sendError(response, 401, "Incorrect API key provided", "invalid_request_error");
    return;
  }
  if (request.method == "GET" && request.path == "/v1/models") {
    json data = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& model : models_) {
      data.push_back({{"id", model.id}, {"object", "model"}, {"owned_by", "local"}});
    }
    response.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
    return;
  }
  // The reply speaks for the server and not for one model, so the first model's flag decides and
  // an empty list reports no vision. Other flavours fall through to the 404.
  if (request.method == "GET" && request.path == "/props" && flavour_ == OpenAIFlavour::LlamaCpp) {
    std::lock_guard lock(mutex_);
    const bool vision = !models_.empty() && models_.front().vision;
    response.set_content(
        json{{"modalities", {{"vision", vision}, {"audio", false}}}, {"total_slots", 1}}.dump(),
        "application/json");
    return;
  }
  if (request.method == "GET" && request.path == "/api/v0/models" &&
      flavour_ == OpenAIFlavour::LmStudio) {
    json data = json::array();
    std::lock_guard lock(mutex_);
    for (const auto& model : models_) {
      data.push_back({{"id", model.id}, {"type", model.vision ? "vlm" : "llm"}});
    }
    response.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
    return;
  }
  if (request.method == "POST" && request.path == "/v1/chat/completions") {
    answerChat(request, response);
    return;
  }
  // Also answers a probe for another flavour's endpoint, such as GET /props on Vllm, which lets a
  // client tell the flavours apart.
  sendError(response, 404, "File Not Found", "not_found_error");
}

void FakeOpenAI::answerChat(const httplib::Request& request, httplib::Response& response) {
  // With false as the third argument a malformed body gives a discarded value instead of an
  // exception. That value is not an object, so it ends in the 400 below.
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("model") || !body.contains("messages")) {
    sendError(response, 400, "Invalid request body", "invalid_request_error");
    return;
  }
  OpenAIChatCall call;
  call.model = body.value("model", "");
  call.stream = body.value("stream", false);
  if (body.contains("max_tokens")) {
    call.maxTokens = body["max_tokens"].get<int>();
  }
  for (const json& message : body["messages"]) {
    // Content is either a plain string or an array of typed parts. A message with two text parts
    // adds two entries to texts, and parts of other types are skipped.
    const json& content = message["content"];
    if (content.is_string()) {
      call.texts.push_back(content.get<std::string>());
      continue;
    }
    for (const json& part : content) {
      if (part.value("type", "") == "text") {
        call.texts.push_back(part.value("text", ""));
      } else if (part.value("type", "") == "image_url") {
        call.imageUrls.push_back(part["image_url"].value("url", ""));
      }
    }
  }
  std::optional<FakeOpenAIModel> model;
  std::function<std::string(const OpenAIChatCall&)> responder;
  OpenAIStreamFault fault;
  bool usage;
  std::chrono::milliseconds delay;
  {
    // Takes the settings in one locked step, so one answer never mixes old and new ones. The call
    // is recorded before the model is looked up, so calls refused below are in chatCalls() as
    // well.
    std::lock_guard lock(mutex_);
    chatCalls_.push_back(call);
    for (const auto& known : models_) {
      if (known.id == call.model) {
        model = known;
      }
    }
    responder = responder_;
    fault = fault_;
    usage = usageChunks_;
    delay = pieceDelay_;
  }
  if (!model) {
    sendError(response, 404, "The model `" + call.model + "` does not exist.", "NotFoundError");
    return;
  }
  if (!call.imageUrls.empty() && !model->vision) {
    switch (flavour_) {
    case OpenAIFlavour::LlamaCpp:
      sendError(response, 500,
                "image input is not supported - hint: if this is unexpected, you may need to "
                "provide the mmproj",
                "server_error");
      return;
    case OpenAIFlavour::LmStudio:
      sendError(response, 400, "Model does not support images. Please use a model that does.",
                "invalid_request_error");
      return;
    case OpenAIFlavour::OldVllm:
    case OpenAIFlavour::Vllm:
      sendError(response, 400, call.model + " is not a multimodal model", "BadRequestError");
      return;
    }
  }
  const std::string text = responder ? responder(call)
                                     : "The model " + call.model + " answered " +
                                           std::to_string(call.texts.size()) + " texts and " +
                                           std::to_string(call.imageUrls.size()) + " pictures.";
  std::vector<std::string> pieces = words(text);
  std::string finish = "stop";
  // With max_tokens 3, "The model m answered" is cut to "The model m " and finishes with "length".
  // An answer of exactly 3 pieces is not cut and keeps "stop".
  if (call.maxTokens && pieces.size() > static_cast<std::size_t>(*call.maxTokens)) {
    pieces.resize(static_cast<std::size_t>(*call.maxTokens));
    finish = "length";
  }
  if (!call.stream) {
    std::string whole;
    for (const auto& piece : pieces) {
      whole += piece;
    }
    // A whole answer carries usage whatever setUsageChunks says, and its completion count is taken
    // after the cut.
    json answer = {{"id", "chatcmpl-1"},
                   {"object", "chat.completion"},
                   {"model", call.model},
                   {"choices",
                    {{{"index", 0},
                      {"message", {{"role", "assistant"}, {"content", whole}}},
                      {"finish_reason", finish}}}},
                   {"usage", {{"prompt_tokens", 10}, {"completion_tokens", pieces.size()}}}};
    response.set_content(answer.dump(), "application/json");
    return;
  }
  response.status = 200;
  // httplib calls this provider again and again until done() or a false return, after answerChat
  // has returned, hence the captures by value. next and started carry the progress between calls.
  // Each call sends one step: the role, then one piece at a time, then the closing events.
  response.set_chunked_content_provider("text/event-stream", [pieces, finish, fault, usage, delay,
                                                              next = std::size_t{0},
                                                              started = false](
                                                                 std::size_t,
                                                                 httplib::DataSink& sink) mutable {
    const auto send = [&](const std::string& text) { return sink.write(text.data(), text.size()); };
    if (!started) {
      started = true;
      // llama.cpp's first chunk: the role, and content null.
      return send(chunk({{"role", "assistant"}, {"content", nullptr}}));
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
    }
    // With 9 pieces the fault comes after 4. With none or one, 9 being replaced by 0 or 1, it
    // comes right after the role chunk.
    if (next == pieces.size() / 2 && fault != OpenAIStreamFault::None) {
      fault = fault == OpenAIStreamFault::Cut ? fault : OpenAIStreamFault::None;
      // Returning false makes httplib give up the response without the final chunk of the
      // transfer, so the client sees a broken body and not a short one.
      if (fault == OpenAIStreamFault::Cut) {
        return false;
      }
      send(
          "data: " +
          json{{"error",
                {{"message", "the model runner crashed"}, {"type", "server_error"}, {"code", 500}}}}
              .dump() +
          "\n\n");
      // Ends the transfer properly, so the client can learn of the failure only from the event,
      // with no finish reason and no [DONE].
      sink.done();
      return true;
    }
    if (next < pieces.size()) {
      // A keep-alive comment now and then, as servers send while a model thinks.
      if (next % 3 == 1 && !send(": ping\n\n")) {
        return false;
      }
      return send(chunk({{"content", pieces[next++]}}));
    }
    // The last call sends its events in a fixed order: an empty delta with the finish reason,
    // usage if wanted, then [DONE].
    if (!send(chunk(json::object(), finish))) {
      return false;
    }
    if (usage &&
        !send("data: " +
              json{{"choices", json::array()},
                   {"usage", {{"prompt_tokens", 10}, {"completion_tokens", pieces.size()}}}}
                  .dump() +
              "\n\n")) {
      return false;
    }
    send("data: [DONE]\n\n");
    sink.done();
    return true;
  });
}

} // namespace testing_support
