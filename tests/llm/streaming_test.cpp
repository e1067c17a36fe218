/*
 * Runs the Ollama client over HTTP against a fake server that can hang, pause between pieces,
 * break a stream or flood it. The fixture prepares the server, its answer and a capture file;
 * client() builds a client aimed at it, and streamText sends a streamed request and gathers the
 * pieces. Tests then compare pieces, final text and partial answer, and look at the server's side
 * for requests and closed connections. The current directory and the proxy variables belong to the
 * whole process, so each change to them is undone when its test ends.
 */
#include "llm/ollama_client.h"
#include "platform/http.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"

#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::FakeOllama;
using testing_support::FakeOllamaCommands;
using testing_support::StreamFault;
using testing_support::StreamOptions;
using Clock = std::chrono::steady_clock;

// Quotes, line breaks, < and & test the JSON escaping, and the characters of two, three and four
// bytes test that no piece damages UTF-8.
constexpr const char* kAnswer =
    "Here is \"the\" answer:\n\n```cpp\nint x = 1 < 2 && 3;\n```\nünïcödé 漢字 😀 done.";

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string at once, since setenv may make the pointer from getenv
    // invalid.
    if (const char* old = std::getenv(name)) {
      previous_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // The optional tells a variable that was unset from one that was empty, so each goes back to
    // exactly the state it had.
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own lifetime.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> previous_;
};

// Each test works in a temporary directory of its own, because the capture file is named relative
// to the current directory.
class StreamingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This is stored before the first assertion: TearDown runs even when SetUp fails, and it needs
    // a directory to return to.
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(workDirectory_.isValid());
    ASSERT_TRUE(QDir::setCurrent(workDirectory_.path()));
    ASSERT_TRUE(server_.listening());
    server_.setModelNames({"llava:latest", "gemma3:1b"});
    server_.setResponder([](const testing_support::GenerateCall&) { return std::string(kAnswer); });
    // The responder ignores the call it gets, so five bytes are enough to stand for a picture.
    std::ofstream(llm::kCaptureFileName, std::ios::binary) << "BM\x01\x02\x03";
  }
  // This leaves the temporary directory before the members are destroyed, and with them the
  // directory itself.
  void TearDown() override { QDir::setCurrent(previousDirectory_); }

  // Each call builds a new client, so SetModel on one does not carry over to another. The defaults
  // are a 5 second limit and a 64 MiB cap.
  std::shared_ptr<llm::OllamaClient>
  client(std::chrono::milliseconds timeout = std::chrono::seconds(5),
         std::size_t maxBytes = std::size_t{64} << 20) const {
    llm::ClientOptions options;
    options.baseUrl = server_.baseUrl();
    options.timeout = timeout;
    options.maxResponseBytes = maxBytes;
    return llm::NewOllamaClient("gemma3:1b", options);
  }

  // The server also records the client's probe, so the list is narrowed to the requests that carry
  // a prompt.
  std::vector<std::string> generateBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : server_.requests()) {
      if (request.path == "/api/generate") {
        bodies.push_back(request.body);
      }
    }
    return bodies;
  }

  // A streamed text request, collecting the pieces as they come.
  llm::AnswerResult streamText(std::string& pieces,
                               std::shared_ptr<platform::HttpCancel> cancel = nullptr,
                               const std::shared_ptr<llm::OllamaClient>& use = nullptr) const {
    llm::RequestControl control;
    control.stream = true;
    control.cancel = std::move(cancel);
    // Pieces are appended to the caller's string, which must outlive the request and is not
    // emptied first: a string used twice holds both answers.
    control.onPiece = [&pieces](std::string_view piece) { pieces += piece; };
    // A client made here is a temporary that lives until the call has returned, which is long
    // enough for a blocking request.
    return (use ? use : client())->ProcessTextOnly("Explain", "code", control);
  }

  QString previousDirectory_;
  QTemporaryDir workDirectory_;
  // This logs systemctl calls, so a test can show that the client did not try to start a server.
  FakeOllamaCommands commands_;
  FakeOllama server_;
};

TEST_F(StreamingTest, StreamedAnswerEqualsThePlainOneAndOnlyTheStreamMemberChanges) {
  for (const bool vision : {false, true}) {
    SCOPED_TRACE(vision ? "vision" : "text");
    // Without this the vision round would also find the two bodies of the text round.
    server_.clearRequests();
    auto plainClient = client();
    plainClient->SetModel(vision ? "llava:latest" : "gemma3:1b");
    testing::internal::CaptureStdout();
    const auto plain = vision ? plainClient->ProcessScreenshot("Describe")
                              : plainClient->ProcessTextOnly("Explain", "code");
    std::string pieces;
    int calls = 0;
    llm::RequestControl control;
    control.stream = true;
    control.onPiece = [&](std::string_view piece) {
      pieces += piece;
      ++calls;
    };
    // The same client sends both requests, so a difference between them can come only from the
    // control. With a control the error is a struct with a message; without one it is a plain
    // string.
    const auto streamed = vision ? plainClient->ProcessScreenshot("Describe", control)
                                 : plainClient->ProcessTextOnly("Explain", "code", control);
    // The capture ends before the first assertion that can leave the test, as it would otherwise
    // stay switched on.
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(plain) << plain.error();
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(*plain, kAnswer);
    EXPECT_EQ(streamed->text, *plain);
    EXPECT_EQ(pieces, *plain);
    EXPECT_GT(calls, 5); // it did arrive piece by piece
    const auto bodies = generateBodies();
    ASSERT_EQ(bodies.size(), 2U);
    std::string expected = bodies[0];
    // "stream":false is 14 characters with its quotes. The plain body with just this member
    // changed must equal the streamed body byte for byte. If the member is absent, find gives npos
    // and replace throws, which fails the test.
    expected.replace(expected.find(R"("stream":false)"), 14, R"("stream":true)");
    EXPECT_EQ(bodies[1], expected);
    if (vision) {
      // The diagnostics are the same in both modes.
      const std::string half = output.substr(0, output.size() / 2);
      // Two requests that print the same text give an output made of two equal halves.
      EXPECT_EQ(output, half + half);
    }
  }
}

struct FaultCase {
  const char* name;
  StreamFault fault;
  const char* error; // the start of the message
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class StreamFaultTest : public StreamingTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFaultTest, FailsClearlyAndKeepsThePartialAnswer) {
  // The options are the fault, the delay between pieces and the size of a huge stream; with size 0
  // the responder's answer is sent.
  server_.setStreamOptions({GetParam().fault, {}, 0});
  std::string pieces;
  const auto answer = streamText(pieces);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message, StartsWith(GetParam().error));
  EXPECT_FALSE(answer.error().stopped);
  EXPECT_EQ(answer.error().partialAnswer, pieces);
  // Some text must arrive before the fault, or the comparison of the partial answer above would
  // hold for two empty strings.
  EXPECT_FALSE(pieces.empty());
  // What was kept is a true beginning of the answer, so nothing from the broken line has slipped
  // into it.
  EXPECT_THAT(kAnswer, StartsWith(pieces));
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores. For Cut just the client's own prefix is checked, as no fixed text is expected
// after it.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFaultTest,
    ::testing::Values(
        FaultCase{"ErrorLine", StreamFault::ErrorMidStream,
                  "failed to read response: Ollama API error: model runner has unexpectedly "
                  "stopped"},
        FaultCase{"Cut", StreamFault::Cut, "failed to read response: "},
        FaultCase{"JunkLine", StreamFault::JunkLine,
                  "failed to read response: failed to decode streamed answer: "},
        FaultCase{"NeverDone", StreamFault::NeverDone,
                  "failed to read response: the answer ended before the server finished it"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamingTest, HugeStreamStopsAtTheCapAndClosesTheConnection) {
  server_.setStreamOptions({StreamFault::None, {}, std::size_t{100} << 20});
  // This is the 1048576 bytes named in the message, against a stream of 100 MiB.
  constexpr std::size_t kCap = std::size_t{1} << 20;
  std::string pieces;
  const auto answer = streamText(pieces, nullptr, client(std::chrono::seconds(20), kCap));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message, HasSubstr("larger than 1048576 bytes"));
  EXPECT_LE(answer.error().partialAnswer.size(), kCap);
  EXPECT_EQ(answer.error().partialAnswer, pieces);
  // The closed connection shows that the client gave up on the rest and did not read it to the
  // end. The server may notice this a little after the client has returned, hence the wait.
  EXPECT_TRUE(server_.waitForClientDisconnects(1));
}

TEST_F(StreamingTest, RefusalBeforeTheStreamReadsAsInThePlainRequest) {
  auto wrongModel = client();
  wrongModel->SetModel("nope:1b");
  std::string pieces;
  const auto streamed = streamText(pieces, nullptr, wrongModel);
  const auto plain = wrongModel->ProcessTextOnly("Explain", "code");
  ASSERT_FALSE(streamed);
  ASSERT_FALSE(plain);
  // A 404 comes before any piece, so the streamed request must report it without the "failed to
  // read response" prefix that errors within a stream carry.
  EXPECT_EQ(streamed.error().message, plain.error());
  EXPECT_EQ(plain.error(),
            R"(Ollama API error (status 404): {"error":"model 'nope:1b' not found"})");
}

// Stop while the server is still thinking (nothing sent yet) and while it streams.
TEST_F(StreamingTest, CancelClosesTheConnectionAtOnce) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "mid-stream" : "waiting");
    server_.clearRequests();
    // The count is taken anew in each round, so that the wait below looks for one disconnect more
    // than there were before the cancel.
    const std::size_t disconnectsBefore = server_.clientDisconnects();
    // Only the generate path hangs, so the probe before it is answered and the cancel meets the
    // request itself.
    server_.setHang(!streaming, "/api/generate");
    server_.setStreamOptions({StreamFault::None, std::chrono::milliseconds(100), 0});
    auto cancel = std::make_shared<platform::HttpCancel>();
    std::string pieces;
    std::promise<void> firstPiece;
    bool signalled = false;
    llm::RequestControl control;
    control.stream = streaming;
    control.cancel = cancel;
    control.onPiece = [&](std::string_view piece) {
      pieces += piece;
      // A promise may be set only once and a second set_value throws, so later pieces skip it. The
      // worker thread writes pieces and this flag; the test reads pieces only after running.get().
      if (!signalled) {
        signalled = true;
        firstPiece.set_value();
      }
    };
    // The async policy forces a thread of its own; a deferred call would not start before get().
    // The 30 second limit is far beyond the waits below, so a quick end can come only from the
    // cancel. If an assertion leaves early, the future's destructor waits for the request while
    // the captured variables still exist.
    auto running = std::async(std::launch::async, [&] {
      return client(std::chrono::seconds(30))->ProcessTextOnly("Explain", "code", control);
    });
    if (streaming) {
      // Waiting for the first piece makes sure that the cancel hits a running stream and that
      // there is a partial answer to keep.
      ASSERT_EQ(firstPiece.get_future().wait_for(std::chrono::seconds(10)),
                std::future_status::ready);
    } else {
      ASSERT_TRUE(server_.waitForRequests(2)); // the probe, then the request
    }
    const auto stopped = Clock::now();
    cancel->Cancel();
    ASSERT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
    ASSERT_TRUE(server_.waitForClientDisconnects(disconnectsBefore + 1, std::chrono::seconds(1)));
    // The time is taken where the server saw the connection close, so a client that merely
    // returned early and left the socket open would not pass. The wait above makes sure that there
    // is a value to read.
    EXPECT_LT(*server_.lastClientDisconnect() - stopped, std::chrono::milliseconds(200));
    const auto answer = running.get();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().stopped);
    EXPECT_EQ(answer.error().partialAnswer, pieces);
    // Text is there exactly in the mid-stream round; the waiting round must end with none.
    EXPECT_EQ(streaming, !pieces.empty());
    cancel->Cancel(); // a second stop is harmless
    server_.setHang(false);
  }
}

TEST_F(StreamingTest, CancelBeforeTheStartSendsNothing) {
  auto cancel = std::make_shared<platform::HttpCancel>();
  cancel->Cancel();
  std::string pieces;
  const auto answer = streamText(pieces, cancel);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().stopped);
  // Not even the probe may go out once the cancel is set.
  EXPECT_EQ(server_.requests().size(), 0U);
  EXPECT_EQ(commands_.systemctlLog(), ""); // a stopped request starts no server either
}

TEST_F(StreamingTest, LoopbackServerIsReachedPastADeadProxy) {
  // Nothing listens on this port, so a request sent by way of the proxy would fail and show the
  // wrong route.
  testing_support::ClosedPort deadProxy;
  // Both variables are set because curl takes the one for the scheme first and ALL_PROXY as the
  // fallback. For http it reads only the lowercase name.
  ScopedEnv http("http_proxy", deadProxy.baseUrl());
  ScopedEnv all("ALL_PROXY", deadProxy.baseUrl());
  const auto models = client()->GetAvailableModels();
  ASSERT_TRUE(models) << models.error();
  std::string pieces;
  EXPECT_TRUE(streamText(pieces));
}

// However this machine is written, its server is asked directly: a proxy elsewhere would get
// the question (and could not reach the server anyway).
TEST_F(StreamingTest, EveryLoopbackSpellingSkipsTheProxy) {
  FakeOllama proxy; // stands in for the proxy: whatever reaches it went the wrong way
  ScopedEnv http("http_proxy", proxy.baseUrl());
  ScopedEnv all("ALL_PROXY", proxy.baseUrl());
  const std::string port = std::to_string(server_.port());
  for (const char* host : {"127.0.0.1", "localhost", "127.1", "localhost.", "127.0.0.2", "[::1]",
                           "[0:0:0:0:0:0:0:1]", "2130706433"}) {
    SCOPED_TRACE(host);
    llm::ClientOptions options;
    options.baseUrl = std::string("http://") + host + ":" + port;
    options.timeout = std::chrono::seconds(5);
    const auto client = llm::NewOllamaClient("gemma3:1b", options);
    EXPECT_TRUE(client->ServerIsLocal());
    // The results are not checked, since the fake server need not be reachable under each
    // spelling. What counts is that nothing arrives at the proxy.
    client->IsOllamaRunning();
    (void)client->GetAvailableModels();
    std::string pieces;
    (void)streamText(pieces, nullptr, client);
    EXPECT_EQ(proxy.requests().size(), 0U);
    // After a failed expectation the loop goes on, and this keeps one spelling's requests from
    // being counted against the next.
    proxy.clearRequests();
  }
}

TEST_F(StreamingTest, RemoteServerGoesThroughTheSystemProxy) {
  // The double stands in for the proxy: the request for the remote server arrives there.
  ScopedEnv http("http_proxy", server_.baseUrl());
  llm::ClientOptions options;
  // Names under .invalid never resolve, so the request can arrive only if the name is handed to
  // the proxy.
  options.baseUrl = "http://gpu-box.invalid:11434";
  options.timeout = std::chrono::seconds(5);
  const auto remote = llm::NewOllamaClient("gemma3:1b", options);
  EXPECT_FALSE(remote->ServerIsLocal());
  (void)remote->GetAvailableModels();
  ASSERT_EQ(server_.requests().size(), 1U);
  // The Host header still names the remote server, although the connection went to the double.
  EXPECT_EQ(server_.requests()[0].header("Host"), "gpu-box.invalid:11434");
}

TEST_F(StreamingTest, RemoteServerThatIsDownIsNotStartedLocally) {
  llm::ClientOptions options;
  options.baseUrl = "http://192.0.2.1:11434"; // a documentation address: never answers
  options.timeout = std::chrono::milliseconds(300);
  const auto answer = llm::NewOllamaClient("gemma3:1b", options)->ProcessTextOnly("p", "t");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("failed to send request to Ollama: "));
  // Starting the local service could not bring up a server on another machine, so no systemctl
  // call may appear.
  EXPECT_EQ(commands_.systemctlLog(), "");
}

// A slow model's long answer streams for far longer than the limit: it ends only when the text
// stops coming. Silence still ends it (curl judges the stall over a few seconds).
TEST_F(StreamingTest, AStreamEndsOnSilenceNotOnItsLength) {
  std::string answer;
  // The answer has to be long enough for more than ten pauses of 200 ms, which passes the 2
  // seconds checked below, twice the client's limit of 1 second.
  for (int i = 0; i < 15; ++i) {
    answer += "word" + std::to_string(i) + " ";
  }
  // The lambda holds a copy of the answer, because the server belongs to the fixture and outlives
  // this local string.
  server_.setResponder([answer](const testing_support::GenerateCall&) { return answer; });
  server_.setStreamOptions({.pieceDelay = std::chrono::milliseconds(200)});
  std::string pieces;
  const auto started = Clock::now();
  const auto whole = streamText(pieces, nullptr, client(std::chrono::seconds(1)));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_GT(Clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(whole->text, answer);

  server_.setHang(true, "/api/generate");
  const auto silent = streamText(pieces, nullptr, client(std::chrono::seconds(1)));
  server_.setHang(false);
  ASSERT_FALSE(silent);
  // The text before " did not answer" is left open; the limit must appear as the 1 second given to
  // this client.
  EXPECT_THAT(silent.error().message, HasSubstr(" did not answer within 1 second"));
  EXPECT_EQ(silent.error().kind, llm::FailureKind::NoAnswerInTime);
  // The clock has run since before the first stream, so the bound covers both parts and leaves
  // room for the slow stall check.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
}

TEST_F(StreamingTest, ModelListGivesUpAtItsOwnLimit) {
  server_.setHang(true);
  const auto started = Clock::now();
  // The limit passed to the call, 300 ms, must win over the client's own 30 seconds; the 2 second
  // bound tells the two apart.
  const auto models =
      client(std::chrono::seconds(30))->GetAvailableModels(std::chrono::milliseconds(300));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  ASSERT_FALSE(models);
  EXPECT_THAT(models.error(), StartsWith("failed to connect to Ollama: "));
  server_.setHang(false);
}

} // namespace
