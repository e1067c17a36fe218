// What the server tells about a model (POST /api/show): the double answering as the real server
// does, and the client reading the context length and capabilities once per model.
#include "llm/model_info.h"
#include "llm/ollama_client.h"
#include "platform/http.h"
#include "support/fake_ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::FakeOllama;

TEST(ModelInfo, ReadsTheContextLengthOfAnyArchitectureAndTheCapabilities) {
  struct Case {
    const char* body;
    std::optional<int> context;
    std::vector<std::string> capabilities;
  };
  // The length is found under "<architecture>.context_length" even when "general.architecture" is
  // absent, as in the last row. Members of the wrong type are no error: the string "4096" and the
  // value -1 give no length, "vision" outside an array gives no capabilities, and the 1 is dropped
  // while "tools" beside it stays. A number too large for int is held at 2147483647.
  const std::vector<Case> cases{
      {R"({"model_info":{"general.architecture":"qwen2","qwen2.context_length":32768},)"
       R"("capabilities":["completion","vision"]})",
       32768,
       {"completion", "vision"}},
      {R"({"details":{"family":"llama"}})", std::nullopt, {}}, // an older server
      {R"({"model_info":{"llama.context_length":"4096"},"capabilities":"vision"})",
       std::nullopt,
       {}},
      {R"({"model_info":{"llama.context_length":-1},"capabilities":[1,"tools"]})",
       std::nullopt,
       {"tools"}},
      {R"({"model_info":{"llama.context_length":99999999999}})", 2147483647, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto info = llm::DecodeModelInfo(c.body);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->contextLength, c.context);
    EXPECT_EQ(info->capabilities, c.capabilities);
  }
  // A body that is not a whole JSON object is an error, unlike the odd members above, which only
  // leave a field empty.
  for (const char* broken : {"", "[1]", "<html>", R"({"model_info":)"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(llm::DecodeModelInfo(broken));
  }
}

TEST(ModelInfo, TheClientAsksOncePerModelAndSaysWhyItCouldNot) {
  FakeOllama server;
  server.setModels({{"llava:7b", true, 32768}, {"gemma3:1b", false, 8192}});
  llm::OllamaClient client("llava:7b", {.baseUrl = server.baseUrl()});

  // Two rounds over two models make four calls. The count of 2 after the loop shows that the
  // second round was answered from what the client remembered.
  for (int round = 0; round < 2; ++round) {
    const auto vision = client.ShowModel("llava:7b");
    ASSERT_TRUE(vision) << vision.error();
    EXPECT_EQ(vision->contextLength, 32768);
    EXPECT_THAT(vision->capabilities, ElementsAre("completion", "vision"));
    const auto text = client.ShowModel("gemma3:1b");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->contextLength, 8192);
    EXPECT_THAT(text->capabilities, ElementsAre("completion"));
  }
  EXPECT_EQ(server.requestCount("/api/show"), 2u);
  // The very first request is already the one for the model, so ShowModel does not look at the
  // model list beforehand.
  EXPECT_EQ(server.requests().front().body, R"({"model":"llava:7b"})");

  const auto missing = client.ShowModel("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            R"(Ollama API error (status 404): {"error":"model 'nope' not found"})");
  // The client still asks for "nope", and the server completes it with the default tag. Had the
  // refusal been remembered like an answer, this call would fail without reaching the server.
  server.setModels({{"nope:latest"}});
  EXPECT_TRUE(client.ShowModel("nope")) << "a failure is asked again";
}

TEST(FakeOllamaShow, AnswersAndRefusesAsTheServerDoes) {
  FakeOllama server;
  server.setModels({{"llava:7b", true, 4096}});
  // Sends any body, even a broken one, which the client's own call could not do. The raw result is
  // returned so that each use can assert on it.
  const auto post = [&](const std::string& body, const char* method = "POST") {
    platform::HttpRequest request;
    request.method = method;
    request.url = server.baseUrl() + "/api/show";
    request.body = body;
    request.timeoutMs = 5000;
    return platform::PerformHttpRequest(request);
  };
  // The older member "name" is accepted in place of "model", which the table below uses.
  const auto shown = post(R"({"name":"llava:7b"})");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->status, 200);
  EXPECT_EQ(shown->contentType, "application/json; charset=utf-8");
  const auto object = nlohmann::ordered_json::parse(shown->body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ElementsAre("license", "modelfile", "parameters", "template", "details",
                                "model_info", "capabilities", "modified_at"));
  EXPECT_EQ(object["model_info"]["llama.context_length"], 4096);
  EXPECT_THAT(shown->body, HasSubstr(R"("stop                           \"\u003c/s\u003e\"")"));

  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  // Whole bodies are compared, so an extra member would fail too. An object without a model is
  // "model is required" here, whereas /api/generate answers the same lack with a 404 for model ''.
  const std::vector<Case> cases{
      {"", 400, R"({"error":"missing request body"})"},
      {"{}", 400, R"({"error":"model is required"})"},
      {R"({"model":"llava:13b"})", 404, R"({"error":"model 'llava:13b' not found"})"},
      {R"({"model":"llava:"})", 400, R"({"error":"invalid model name"})"},
      {R"({"model":7})", 400,
       R"({"error":"json: cannot unmarshal number into Go struct field ShowRequest.model of type string"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto answer = post(c.body);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.answer);
  }
  // The empty body would earn a 400 with POST; the 405 shows that the method is checked before the
  // body.
  const auto got = post("", "GET");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 405);
}

} // namespace
