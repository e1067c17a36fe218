// The double stands in for the real server in every model test, so its answers are checked
// against how the real one behaves.
#include "platform/http.h"
#include "support/fake_ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using testing_support::FakeOllama;

// What one request gave back, copied out of the HTTP result so that tests can compare plain
// members. Status 0 with empty strings stands for a transfer that failed, since no HTTP answer
// carries that status.
struct Exchange {
  long status;
  std::string body;
  std::string contentType;
};

// A failed transfer is recorded with EXPECT and not ASSERT, because ASSERT returns from the
// function without a value and so does not compile here. The test goes on with the zero Exchange,
// whose status then fails its own check.
Exchange send(const FakeOllama& server, const std::string& method, const std::string& path,
              const std::string& body = {}) {
  platform::HttpRequest request;
  request.method = method;
  request.url = server.baseUrl() + path;
  request.body = body;
  request.timeoutMs = 5000;
  const auto response = platform::PerformHttpRequest(request);
  EXPECT_TRUE(response) << response.error();
  return response ? Exchange{response->status, response->body, response->contentType}
                  : Exchange{0, {}, {}};
}

class FakeOllamaTest : public ::testing::Test {
protected:
  // ASSERT keeps gtest from running the test body when the port could not be opened. One name
  // carries the default tag "latest" and the other a tag of its own, which the lookup tests below
  // depend on.
  void SetUp() override {
    ASSERT_TRUE(server_.listening());
    server_.setModelNames({"llava:latest", "gemma3:1b"});
  }
  FakeOllama server_;
};

TEST_F(FakeOllamaTest, RootTagsAndRouting) {
  const auto root = send(server_, "GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "Ollama is running");
  EXPECT_EQ(root.contentType, "text/plain; charset=utf-8");

  const auto tags = send(server_, "GET", "/api/tags");
  EXPECT_EQ(tags.contentType, "application/json; charset=utf-8");
  // The members keep the order they were sent in with ordered_json. Plain json would sort them by
  // name, and the key list below could no longer check the order.
  const auto list = nlohmann::ordered_json::parse(tags.body);
  ASSERT_EQ(list["models"].size(), 2U);
  const auto& first = list["models"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "model", "modified_at", "size", "digest",
                                            "details"}));
  EXPECT_EQ(first["name"], "llava:latest");
  // A length of 64 leaves no room for a "sha256:" prefix, which would make it 71.
  EXPECT_EQ(first["digest"].get<std::string>().size(), 64U);
  // The fixture passed nothing but names, so the double works out these details from the name
  // itself.
  EXPECT_EQ(first["details"]["families"], nlohmann::json::parse(R"(["llama","clip"])"));

  server_.setModels({});
  // The whole body is compared as text: having no models gives an empty array, not null and not a
  // missing member.
  EXPECT_EQ(send(server_, "GET", "/api/tags").body, R"({"models":[]})");

  // A known path with the wrong method is told apart from an unknown path: 405 here, 404 below.
  const auto wrongMethod = send(server_, "GET", "/api/generate");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.body, "405 method not allowed");
  const auto unknown = send(server_, "GET", "/api/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found");
}

struct GenerateCase {
  std::string body;
  long status;
  std::string error; // the "error" member expected
};

TEST_F(FakeOllamaTest, GenerateErrorsMatchTheServer) {
  // The rows go from the outermost check inward: a body at all, JSON syntax, member types, images,
  // model name, options, then the run itself. In the second image row, "data" consists of valid
  // base64 letters, so the colon at index 4 is the first bad byte. A missing model is looked up as
  // '' and gives 404, while "llava:" with its empty tag is refused as a name with 400.
  const std::vector<GenerateCase> cases = {
      {"", 400, "missing request body"},
      {"{bad", 400, "invalid character 'b' looking for beginning of value"},
      {R"({"model":"gemma3:1b")", 400, "unexpected EOF"},
      {"[1]", 400, "json: cannot unmarshal array into Go value of type api.GenerateRequest"},
      {R"({"model":"gemma3:1b","stream":"no"})", 400,
       "json: cannot unmarshal string into Go struct field GenerateRequest.stream of type bool"},
      {R"({"model":"llava:latest","prompt":"x","images":["abc"]})", 400,
       "illegal base64 data at input byte 0"},
      {R"({"model":"llava:latest","prompt":"x","images":["data:image/png;base64,AAAA"]})", 400,
       "illegal base64 data at input byte 4"},
      {R"({"prompt":"x"})", 404, "model '' not found"},
      {R"({"model":"llava:","prompt":"x"})", 400, "invalid model name"},
      {R"({"model":"llava:13b","prompt":"x"})", 404, "model 'llava:13b' not found"},
      {R"({"model":"gemma3:1b","prompt":"x","options":{"num_ctx":"big"}})", 500,
       R"(option "num_ctx" must be of type integer)"},
      {R"({"model":"llava:latest","prompt":"x","stream":false,"images":["AAAA"]})", 500,
       "Failed to create new sequence: failed to process inputs: image: unknown format\n"},
  };
  for (const auto& entry : cases) {
    const auto answer = send(server_, "POST", "/api/generate", entry.body);
    EXPECT_EQ(answer.status, entry.status) << entry.body;
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8") << entry.body;
    // A missing "error" member reads as "", which no row expects, so it shows up as a mismatch.
    EXPECT_EQ(nlohmann::json::parse(answer.body).value("error", ""), entry.error) << entry.body;
  }
}

TEST_F(FakeOllamaTest, GenerateAnswers) {
  // Case-insensitive model lookup with the default tag; the answer echoes the name as sent.
  const auto plain = send(server_, "POST", "/api/generate",
                          R"({"model":"Gemma3:1B","prompt":"hi","stream":false})");
  EXPECT_EQ(plain.status, 200);
  const auto object = nlohmann::ordered_json::parse(plain.body);
  EXPECT_EQ(object["model"], "Gemma3:1B");
  EXPECT_EQ(object["done_reason"], "stop");
  EXPECT_EQ(object.begin().key(), "model");

  // The body does not mention "stream", so this also shows that streaming is the default.
  const auto streamed =
      send(server_, "POST", "/api/generate", R"({"model":"llava","prompt":"hi"})");
  EXPECT_EQ(streamed.contentType, "application/x-ndjson");
  // A single object could end in one newline, so more than one is needed to prove a stream.
  EXPECT_GT(std::count(streamed.body.begin(), streamed.body.end(), '\n'), 1);
  EXPECT_FALSE(nlohmann::json::accept(streamed.body)); // many objects, not one

  const auto load = send(server_, "POST", "/api/generate", R"({"model":"gemma3:1b"})");
  // A request without a prompt only loads the model. It gets a single object although streaming
  // was not turned off, so the body can be parsed whole.
  EXPECT_EQ(nlohmann::json::parse(load.body)["done_reason"], "load");

  // Images to a model without vision are accepted and ignored.
  const auto blind = send(server_, "POST", "/api/generate",
                          R"({"model":"gemma3:1b","prompt":"x","stream":false,"images":["Qk0="]})");
  EXPECT_EQ(blind.status, 200);
  EXPECT_THAT(nlohmann::json::parse(blind.body)["response"].get<std::string>(),
              ::testing::HasSubstr("can't see images"));
}

TEST(FakeOllamaPort, BindsTheGivenPort) {
  int port = 0;
  {
    FakeOllama probe; // finds a port that is free right now
    port = probe.port();
  }
  // The inner block has destroyed the probe by now, which gives its port back. While the probe
  // lived, this bind would fail just as the one of the second server below does.
  FakeOllama server(port);
  ASSERT_TRUE(server.listening());
  EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(send(server, "GET", "/").body, "Ollama is running");
  FakeOllama second(port); // taken: reports it instead of pretending
  EXPECT_FALSE(second.listening());
}

} // namespace
