#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace testing_support {

// A model the double has installed.
struct FakeModel {
  std::string name;         // as listed: "model:tag"
  bool vision = false;      // has an image projector
  int contextLength = 4096; // what /api/show reports as the model's context
};

// One request exactly as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers; // names as sent

  std::string header(const std::string& name) const; // first value, name case-insensitive
};

// One message of a /api/chat request.
struct ChatMessage {
  std::string role;
  std::string content;
  std::vector<std::string> images; // decoded bytes
};

// A decoded generation request, as the responder sees it. A /api/chat request shows its last
// message as the prompt and the images of every message, and its whole conversation in
// `messages`.
struct GenerateCall {
  std::string model; // as sent
  std::string prompt;
  std::vector<std::string> images; // decoded bytes
  bool vision = false;             // the model it names has an image projector
  bool chat = false;               // came as POST /api/chat
  std::vector<ChatMessage> messages{};
  std::optional<std::int64_t> numCtx{}; // "num_ctx" of "options", when sent
};

// A fixed answer that replaces a route's normal behaviour.
struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  std::size_t repeat = 1; // the body is sent this many times: large answers from a small buffer
  bool cutShort = false;  // announce the whole length, send about half, then drop the connection
};

// What goes wrong in a streamed answer, after about half of its pieces.
enum class StreamFault {
  None,
  ErrorMidStream, // an {"error":...} line, then the stream ends properly (status stays 200)
  Cut,            // the connection drops without the stream's end
  JunkLine,       // a line that is not JSON, then the rest as usual
  NeverDone,      // every piece, then the stream ends without the final done line
};

struct StreamOptions {
  StreamFault fault = StreamFault::None;
  std::chrono::milliseconds pieceDelay{0}; // between lines, as a model produces them
  // When not 0, the answer text repeats in 64 KiB pieces until it is this long (huge answers).
  std::size_t answerBytes = 0;
};

// A model the double's registry offers to POST /api/pull, with the sizes of its layers.
struct FakePullable {
  std::string name;                 // "model:tag"
  std::vector<std::int64_t> layers; // bytes each
  bool vision = false;
};

// How POST /api/pull streams its progress.
struct PullOptions {
  std::chrono::milliseconds lineDelay{0}; // between progress lines: a slow download to stop
  int linesPerLayer = 4;                  // progress lines after each layer's first
};

// An in-process stand-in for the Ollama server on 127.0.0.1. It answers GET /, GET /api/tags,
// POST /api/generate, POST /api/chat, POST /api/show and POST /api/pull the way the real server
// does (status codes, bodies, content types, member order), records every request, and has switches
// for the failures a client must survive. Answers keep to "num_predict", counting each
// space-delimited word as a token, and then end with "done_reason":"length".
class FakeOllama {
public:
  // Port 0 takes a free port; a fixed port (11434, say) lets the real program find it.
  explicit FakeOllama(int port = 0);
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  std::string baseUrl() const; // "http://127.0.0.1:PORT"

  // The installed models, most recently modified first (the server's listing order).
  void setModels(std::vector<FakeModel> models);
  // Same, with vision judged from the family name (llava, bakllava, llama3.2-vision, moondream).
  void setModelNames(const std::vector<std::string>& names);

  // The answer text of a successful generation. By default a short sentence naming the model
  // (or, for images sent to a model without vision, that it cannot see them).
  void setResponder(std::function<std::string(const GenerateCall&)> responder);

  // Replaces the normal answer of `path` (e.g. "/api/tags") for every method; nullopt restores it.
  void setCannedAnswer(const std::string& path, std::optional<CannedAnswer> answer);
  // Waits this long before every answer.
  void setDelay(std::chrono::milliseconds delay);
  // While on, requests (to `onlyPath` when given) are read and recorded but never answered
  // (until turned off or the double stops).
  void setHang(bool hang, std::string onlyPath = {});
  // Whether POST /api/show lists "capabilities" (servers from 0.6.4 on; on by default).
  void setShowCapabilities(bool on);
  // Shapes streamed generation answers ("stream" absent or true).
  void setStreamOptions(StreamOptions options);

  // What POST /api/pull can fetch (by default the recommended models at their real sizes); a
  // pulled model joins the installed ones.
  void setPullable(std::vector<FakePullable> models);
  void setPullOptions(PullOptions options);
  // Bytes of `name` the double holds: a pull cut short keeps them, and the next pull of the
  // same name goes on from there, as the real server does with its partial downloads.
  std::int64_t pulledBytes(const std::string& name) const;

  // Requests whose client closed the connection before the answer was complete (noticed within
  // a few milliseconds while the double waits, delays or streams), and when the last one was.
  std::size_t clientDisconnects() const;
  bool waitForClientDisconnects(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::optional<std::chrono::steady_clock::time_point> lastClientDisconnect() const;
  // Requests being answered right now (a stream counts until its last line is written).
  std::size_t activeRequests() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount(const std::string& path) const;
  // Waits until at least `count` requests have been recorded.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();

private:
  struct Connection; // the server side of one request's connection
  void handle(const httplib::Request& request, httplib::Response& response);
  void answerTags(const httplib::Request& request, httplib::Response& response);
  void answerShow(const httplib::Request& request, httplib::Response& response);
  void answerGenerate(const httplib::Request& request, httplib::Response& response,
                      const std::shared_ptr<Connection>& connection);
  void streamAnswer(const std::string& model, const std::string& text, std::string_view doneReason,
                    bool chat, httplib::Response& response,
                    const std::shared_ptr<Connection>& connection);
  void answerPull(const httplib::Request& request, httplib::Response& response,
                  const std::shared_ptr<Connection>& connection);
  // Sleeps or blocks as the switches say; false when the double is stopping or the client left.
  bool holdBeforeAnswer(Connection& connection, const std::string& path);
  // Waits up to `duration` (forever when nullopt) for `ready`; false when the double stops or
  // the client goes away first.
  bool waitWatching(std::unique_lock<std::mutex>& lock, Connection& connection,
                    std::optional<std::chrono::milliseconds> duration,
                    const std::function<bool()>& ready);
  void noteDisconnect(Connection& connection);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<FakeModel> models_;
  std::function<std::string(const GenerateCall&)> responder_;
  std::map<std::string, CannedAnswer> canned_;
  std::chrono::milliseconds delay_{0};
  bool hang_ = false;
  std::string hangPath_;
  StreamOptions streamOptions_;
  bool showCapabilities_ = true;
  std::optional<std::vector<FakePullable>> pullable_; // unset: the recommended models
  PullOptions pullOptions_;
  std::map<std::string, std::vector<std::int64_t>> pulled_; // canonical name: bytes per layer
  std::vector<RecordedRequest> requests_;
  std::size_t disconnects_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastDisconnect_;
  std::size_t active_ = 0;
};

// Stand-ins for the `ollama` and `systemctl` commands at the front of PATH for the object's
// lifetime. The `systemctl` stand-in logs each launch's arguments on a line of its own.
class FakeOllamaCommands {
public:
  struct Options {
    bool ollama = true;     // `which ollama` succeeds
    bool systemctl = true;  // `systemctl` can be launched
    bool onlyThese = false; // PATH holds nothing else (besides `which`), hiding the real ones
  };
  FakeOllamaCommands() : FakeOllamaCommands(Options{}) {}
  explicit FakeOllamaCommands(Options options);
  ~FakeOllamaCommands();
  FakeOllamaCommands(const FakeOllamaCommands&) = delete;
  FakeOllamaCommands& operator=(const FakeOllamaCommands&) = delete;

  std::string directory() const { return directory_; }
  std::string systemctlLog() const;
  // Waits until `systemctl` has been launched `count` times in all.
  bool waitForSystemctl(std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
  std::string directory_;
  std::optional<std::string> previousPath_;
};

} // namespace testing_support
