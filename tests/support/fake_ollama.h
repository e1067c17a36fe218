#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  std::string name;    // as listed: "model:tag"
  bool vision = false; // has an image projector
};

// One request exactly as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers; // names as sent

  std::string header(const std::string& name) const; // first value, name case-insensitive
};

// A decoded generation request, as the responder sees it.
struct GenerateCall {
  std::string model; // as sent
  std::string prompt;
  std::vector<std::string> images; // decoded bytes
  bool vision = false;             // the model it names has an image projector
};

// A fixed answer that replaces a route's normal behaviour.
struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  std::size_t repeat = 1; // the body is sent this many times: large answers from a small buffer
  bool cutShort = false;  // announce the whole length, send about half, then drop the connection
};

// An in-process stand-in for the Ollama server on 127.0.0.1. It answers GET /, GET /api/tags and
// POST /api/generate the way the real server does (status codes, bodies, content types, member
// order), records every request, and has switches for the failures a client must survive.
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
  // While on, requests are read and recorded but never answered (until turned off or the
  // double stops).
  void setHang(bool hang);

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount(const std::string& path) const;
  // Waits until at least `count` requests have been recorded.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearRequests();

private:
  void handle(const httplib::Request& request, httplib::Response& response);
  void answerTags(const httplib::Request& request, httplib::Response& response);
  void answerGenerate(const httplib::Request& request, httplib::Response& response);
  // Sleeps or blocks as the switches say; false when the double is stopping.
  bool holdBeforeAnswer();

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
  std::vector<RecordedRequest> requests_;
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
