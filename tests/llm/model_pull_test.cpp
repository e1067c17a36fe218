/*
 * Follows a model download at two levels: byte streams handed straight to the decoder, and whole
 * pulls over HTTP against the double. The decoder takes pieces of any size, joins them into lines,
 * keeps the progress per layer and ends either done or with an error. PullModel passes that
 * progress to a callback and returns a failure that tells a refusal, a cancel and a missing
 * connection apart. Within one test the double remembers canned answers, its pace and the bytes
 * already pulled, so a test that changes the first two puts them back before a call that needs
 * normal behaviour.
 */
#include "llm/model_pull.h"
#include "llm/ollama_client.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace {

using ::testing::HasSubstr;
using testing_support::CannedAnswer;
using testing_support::FakeOllama;

// Whatever the network does to the stream, progress sums every layer seen, and an error or a
// cut is told apart from success.
TEST(PullDecodingTest, ProgressErrorsAndCuts) {
  // One stream and the state the decoder must end in, whatever the size of the pieces.
  struct Case {
    const char* name;
    std::string bytes;
    bool done;
    const char* error; // start of Error() after Finish(); nullptr: none
    const char* serverError;
    std::int64_t completed;
    std::int64_t total;
    const char* status;
  };
  const std::string manifest = "{\"status\":\"pulling manifest\"}\n";
  const std::string layerA =
      R"({"status":"pulling aaaa","digest":"sha256:aaaa","total":1000,"completed":250})"
      "\n";
  const std::string layerAEnd =
      R"({"status":"pulling aaaa","digest":"sha256:aaaa","total":1000,"completed":1000})"
      "\n";
  // There is no "completed" here, which counts as 0. After layer A has finished, this line raises
  // the total from 1000 to 1024 and leaves the completed bytes at 1000.
  const std::string layerB = R"({"status":"pulling bbbb","digest":"sha256:bbbb","total":24})"
                             "\n";
  // The newline is left out so that a row can end the stream without one.
  const std::string success = "{\"status\":\"success\"}";
  // Layers are kept by digest and a later line replaces the earlier one: A, A, B gives 250 of
  // 1024, not 500 of 2024. The first bad line ends decoding for good, so in the junk row layer A
  // comes too late and the progress stays at 0 of 0 with the status from before. Progress reached
  // before an error is kept, as the row cut mid-stream shows with 250 of 1000.
  const Case cases[] = {
      {"whole pull",
       manifest + layerA + layerAEnd + layerB + "{\"status\":\"writing manifest\"}\n" + success +
           "\n",
       true, nullptr, "", 1000, 1024, "success"},
      {"success without a last newline", manifest + layerA + success, true, nullptr, "", 250, 1000,
       "success"},
      {"same layer again does not count twice", layerA + layerA + layerB, false,
       "the answer ended before", "", 250, 1024, "pulling bbbb"},
      {"completed beyond total is held at total",
       R"({"status":"pulling x","digest":"d","total":10,"completed":99})"
       "\n",
       false, "the answer ended before", "", 10, 10, "pulling x"},
      {"unknown name", manifest + R"({"error":"pull model manifest: file does not exist"})" + "\n",
       false, "Ollama API error: pull model manifest: file does not exist",
       "pull model manifest: file does not exist", 0, 0, "pulling manifest"},
      {"markup in the error stays as written", R"({"error":"<b>no</b> & \"so\""})", false,
       "Ollama API error:", "<b>no</b> & \"so\"", 0, 0, ""},
      {"cut mid-stream", manifest + layerA + R"({"status":"pull)", false,
       "failed to decode pull progress", "", 250, 1000, "pulling aaaa"},
      {"junk line", manifest + "<html>proxy error</html>\n" + layerA, false,
       "failed to decode pull progress", "", 0, 0, "pulling manifest"},
      {"line without status", "{\"digest\":\"x\"}\n", false, "failed to decode pull progress: no",
       "", 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 7 bytes split lines, members and escapes at arbitrary places, and the last
    // step feeds all at once. No row has empty bytes; a step of 0 would never end the inner loop.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
      std::vector<llm::PullProgress> seen;
      llm::PullStreamDecoder decoder([&](const llm::PullProgress& p) { seen.push_back(p); });
      for (std::size_t at = 0; at < c.bytes.size(); at += step) {
        decoder.Feed(std::string_view(c.bytes).substr(at, step));
      }
      // Finish() says that no more bytes will come. Only then can a stream that merely lacks its
      // success line be called an error.
      if (!decoder.Done()) {
        decoder.Finish();
      }
      EXPECT_EQ(decoder.Done(), c.done);
      if (c.error == nullptr) {
        // The error is dereferenced only when the check fails, and then there is one.
        EXPECT_FALSE(decoder.Error().has_value()) << *decoder.Error();
      } else {
        ASSERT_TRUE(decoder.Error().has_value());
        EXPECT_THAT(*decoder.Error(), ::testing::StartsWith(c.error));
      }
      EXPECT_EQ(decoder.ServerError(), c.serverError);
      EXPECT_EQ(decoder.Progress().completed, c.completed);
      EXPECT_EQ(decoder.Progress().total, c.total);
      EXPECT_EQ(decoder.Progress().status, c.status);
      // Some rows break before any progress arrives, so there may be no call to compare.
      if (!seen.empty()) {
        EXPECT_EQ(seen.back().completed, c.completed);
      }
    }
  }
}

class PullModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    server_.setModelNames({"gemma3:1b"});
    // The layer sizes of "tiny:1b" add up to 1024, the total that the tests below expect.
    server_.setPullable({{"tiny:1b", {1000, 24}, false}, {"eye:latest", {500, 100}, true}});
  }

  // An empty address means the fixture's own server. The model name stays empty because PullModel
  // is given the name itself. Callers may dereference the result in place: the temporary pointer
  // lives until the whole call has returned.
  std::shared_ptr<llm::OllamaClient> client(std::string baseUrl = {}) const {
    llm::ClientOptions options;
    options.baseUrl = baseUrl.empty() ? server_.baseUrl() : baseUrl;
    options.timeout = std::chrono::seconds(5);
    return llm::NewOllamaClient("", options);
  }

  FakeOllama server_;
};

TEST_F(PullModelTest, PullsWithGrowingProgressAndTheModelIsListed) {
  std::vector<llm::PullProgress> seen;
  const auto pulled =
      llm::PullModel(*client(), "tiny:1b", {nullptr, [&](const auto& p) { seen.push_back(p); }});
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().status, "pulling manifest");
  EXPECT_EQ(seen.back().status, "success");
  EXPECT_EQ(seen.back().completed, 1024);
  EXPECT_EQ(seen.back().total, 1024);
  // The sum must not fall back when the next layer begins, or a progress bar would jump.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].completed, seen[i - 1].completed);
  }
  // Read this before asking for the models, since that request would then be the last one
  // recorded.
  const auto body = nlohmann::json::parse(server_.requests().back().body);
  EXPECT_EQ(body["model"], "tiny:1b");
  EXPECT_EQ(body["stream"], true);
  const auto models = client()->GetAvailableModels();
  ASSERT_TRUE(models.has_value());
  EXPECT_THAT(*models, ::testing::Contains("tiny:1b"));
}

TEST_F(PullModelTest, RefusalsKeepTheServersWords) {
  struct Case {
    const char* name;
    std::string model;
    std::optional<CannedAnswer> canned;
    const char* serverMessage;
  };
  // The first two rows let the double refuse by itself and the others replace its answer. A cut
  // stream carries no words from the server, so serverMessage is empty there while message still
  // says what happened.
  const Case cases[] = {
      {"unknown name", "nosuch:7b", std::nullopt, "pull model manifest: file does not exist"},
      {"invalid name", "bad name!", std::nullopt, "invalid model name"},
      {"error status", "tiny:1b", CannedAnswer{500, R"({"error":"disk full"})"}, "disk full"},
      {"stream cut", "tiny:1b",
       CannedAnswer{200, "{\"status\":\"pulling manifest\"}\n", "application/x-ndjson", 40, true},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row without a canned answer passes nullopt, which removes whatever was set before.
    server_.setCannedAnswer("/api/pull", c.canned);
    const auto pulled = llm::PullModel(*client(), c.model, {});
    ASSERT_FALSE(pulled.has_value());
    EXPECT_EQ(pulled.error().serverMessage, c.serverMessage);
    EXPECT_FALSE(pulled.error().stopped);
    EXPECT_FALSE(pulled.error().message.empty());
  }
  // The last row leaves a canned answer behind, which is taken away again before the list is read.
  server_.setCannedAnswer("/api/pull", std::nullopt);
  const auto models = client()->GetAvailableModels();
  EXPECT_THAT(*models, ::testing::Not(::testing::Contains("nosuch:7b")));
}

TEST_F(PullModelTest, NothingListeningIsANoConnectionFailure) {
  // Must outlive the call, because the port is meant to stay closed while the client tries it.
  testing_support::ClosedPort closed;
  const auto pulled =
      llm::PullModel(*client("http://127.0.0.1:" + std::to_string(closed.port())), "tiny:1b", {});
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().kind, llm::FailureKind::NoConnection);
}

// Cancel ends the transfer at once; pulling the same name again continues from the bytes the
// server kept instead of from nothing.
TEST_F(PullModelTest, CancelStopsAndTheNextPullResumes) {
  // Slows the double down so that the cancel at 300 bytes comes while part of the 1024 is still to
  // be sent.
  server_.setPullOptions({std::chrono::milliseconds(40), 10});
  auto cancel = std::make_shared<platform::HttpCancel>();
  std::atomic<std::int64_t> reached = 0;
  // The cancel comes from inside the progress callback, in the middle of the transfer. Later
  // progress would also be at 300 or more, so Cancel() has to bear being called again.
  llm::PullControl control{cancel, [&](const llm::PullProgress& p) {
                             reached = p.completed;
                             if (p.completed >= 300) {
                               cancel->Cancel();
                             }
                           }};
  const auto stopped = llm::PullModel(*client(), "tiny:1b", control);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().stopped);
  // The client returns before the server has noticed the closed connection. Without this wait the
  // byte count could still grow after it is read.
  ASSERT_TRUE(server_.waitForClientDisconnects(1));
  const std::int64_t kept = server_.pulledBytes("tiny:1b");
  // The server may have sent more than the client saw, so the kept bytes have only a lower bound.
  // Staying under 1024 proves that the pull did not simply finish.
  EXPECT_GE(kept, 300);
  EXPECT_LT(kept, 1024);

  server_.setPullOptions({});
  std::vector<llm::PullProgress> seen;
  const auto resumed =
      llm::PullModel(*client(), "tiny:1b", {nullptr, [&](const auto& p) { seen.push_back(p); }});
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  // The next check reads the second entry; the first is the manifest line, which comes before any
  // layer.
  ASSERT_GE(seen.size(), 2U);
  EXPECT_EQ(seen[1].completed, kept) << "the first layer line starts where the last pull ended";
  EXPECT_EQ(seen.back().completed, 1024);
}

} // namespace
