// Conversations through /api/chat: the body the client sends, the double answering as the real
// server does, and the client reading both answer forms.
#include "llm/ollama_client.h"
#include "platform/http.h"
#include "support/fake_ollama.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>

namespace {

using llm::ConversationMessage;
using ::testing::ElementsAre;
using testing_support::FakeOllama;
using testing_support::GenerateCall;

// Picked for what is easily damaged on the way: quotes, angle brackets and an image that is not
// valid text. The image is 6 bytes, so its base64 form is exactly 8 characters, iVBORy0x, without
// padding.
const std::vector<ConversationMessage> kConversation{
    {"user", "Describe \"this\"", {"\x89PNG-1"}},
    {"assistant", "A <terminal>."},
    {"user", "And then?"},
};

TEST(ChatRequestBody, CarriesEveryMessageWithItsImagesAndTheTextOptions) {
  EXPECT_EQ(llm::BuildChatRequestBody("llava:7b", kConversation),
            R"({"model":"llava:7b","messages":[)"
            R"({"role":"user","content":"Describe \"this\"","images":["iVBORy0x"]},)"
            R"({"role":"assistant","content":"A \u003cterminal\u003e."},)"
            R"({"role":"user","content":"And then?"}],"stream":false,)"
            R"("options":{"num_ctx":4096,"num_predict":800,"temperature":0.3,"top_p":0.9}})");
  // An empty conversation must still give an empty array, not null or a missing key.
  EXPECT_NE(llm::BuildChatRequestBody("m", {}, true).find(R"("messages":[],"stream":true)"),
            std::string::npos);
}

TEST(ChatRequestBody, AsksForALargerContextOnlyWhenTheConversationNeedsOne) {
  const std::string usual = llm::BuildChatRequestBody("m", kConversation);
  // Spelling out the defaults must not change a byte.
  EXPECT_EQ(llm::BuildChatRequestBody("m", kConversation, false, llm::AnswerLength::Standard, 4096),
            usual);
  // The offset found in `usual` fits this body too, since the two are the same up to the options.
  // A long answer raises num_predict from 800 to 3200, and num_ctx takes the size passed in.
  EXPECT_EQ(llm::BuildChatRequestBody("m", kConversation, false, llm::AnswerLength::Long, 8192)
                .substr(usual.find(R"("options":)")),
            R"("options":{"num_ctx":8192,"num_predict":3200,"temperature":0.3,"top_p":0.9}})");
}

// The parameter says whether the answer is streamed; both forms must lead to the same result.
class Chat : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    server_.setModelNames({"llava:7b", "gemma3:1b"});
    server_.setResponder([this](const GenerateCall& call) {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      // <, > and & are characters a JSON writer may escape, so the client has to get them back
      // unchanged.
      return std::string("Then it <compiles> & runs.");
    });
  }
  FakeOllama server_;
  std::mutex mutex_;
  std::vector<GenerateCall> calls_;
};

TEST_P(Chat, TheDoubleSeesTheWholeConversationAndTheClientReadsTheAnswer) {
  const bool stream = GetParam();
  llm::OllamaClient client("llava:7b", {.baseUrl = server_.baseUrl()});
  std::string pieces;
  const auto answer = client.Chat(
      kConversation, {.cancel = nullptr, .stream = stream, .onPiece = [&](std::string_view piece) {
                        pieces += piece;
                      }});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->text, "Then it <compiles> & runs.");
  EXPECT_FALSE(answer->reachedLengthLimit);
  // Streamed pieces must add up to the full answer, with nothing lost or repeated; without
  // streaming the callback must not be called with text.
  EXPECT_EQ(pieces, stream ? answer->text : "");
  // Chat has returned, so the call it caused is over and the list is read without the mutex.
  ASSERT_EQ(calls_.size(), 1u);
  const GenerateCall& call = calls_[0];
  EXPECT_TRUE(call.chat);
  // The double gives the last message's content as the prompt, beside the full list.
  EXPECT_EQ(call.prompt, "And then?");
  ASSERT_EQ(call.messages.size(), 3u);
  EXPECT_EQ(call.messages[0].role, "user");
  // The images arrive decoded, as the bytes put in and not as base64.
  EXPECT_THAT(call.messages[0].images, ElementsAre("\x89PNG-1"));
  EXPECT_EQ(call.messages[1].content, "A <terminal>.");
  EXPECT_EQ(server_.requests().back().path, "/api/chat");
}

INSTANTIATE_TEST_SUITE_P(StreamedOrNot, Chat, ::testing::Bool());

struct Exchange {
  long status;
  std::string body;
  std::string contentType;
};

// Goes past the client, so a test can send bodies the client would never build. A failed transfer
// is recorded as a test failure and gives status 0, which matches no expected status.
Exchange post(const FakeOllama& server, const std::string& body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl() + "/api/chat";
  request.body = body;
  request.timeoutMs = 5000;
  const auto response = platform::PerformHttpRequest(request);
  EXPECT_TRUE(response) << response.error();
  return response ? Exchange{response->status, response->body, response->contentType}
                  : Exchange{0, {}, {}};
}

TEST(FakeOllamaChat, AnswersAndRefusesAsTheServerDoes) {
  FakeOllama server;
  server.setModelNames({"gemma3:1b"});
  server.setResponder([](const GenerateCall&) { return std::string("one two three four"); });

  const auto whole =
      post(server,
           R"({"model":"gemma3:1b","messages":[{"role":"user","content":"hi"}],"stream":false})");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.contentType, "application/json; charset=utf-8");
  // The ordered type keeps the keys as they were sent; plain nlohmann::json would sort them and
  // hide a wrong order.
  const auto object = nlohmann::ordered_json::parse(whole.body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  EXPECT_THAT(keys, ElementsAre("model", "created_at", "message", "done_reason", "done",
                                "total_duration", "load_duration", "prompt_eval_count",
                                "prompt_eval_duration", "eval_count", "eval_duration"));
  EXPECT_EQ(object["message"].dump(), R"({"role":"assistant","content":"one two three four"})");

  // The body has no "stream" field, and leaving it out means a streamed answer.
  const auto streamed =
      post(server, R"({"model":"gemma3:1b","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(streamed.contentType, "application/x-ndjson");
  std::string text;
  std::string last;
  std::istringstream lines(streamed.body);
  // Each line is a JSON object of its own. The last one is kept because it alone has to carry the
  // end marker checked below.
  for (std::string line; std::getline(lines, line);) {
    const auto piece = nlohmann::json::parse(line);
    text += piece["message"]["content"].get<std::string>();
    last = line;
  }
  EXPECT_EQ(text, "one two three four");
  // The closing object brings no text, so the pieces before it already make up the whole answer.
  EXPECT_NE(last.find(R"("content":""},"done_reason":"stop","done":true)"), std::string::npos)
      << last;

  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  // With no messages the double answers as if only asked to load the model. In "a:b" the colon is
  // outside the base64 alphabet and stands at index 1, hence "input byte 1". The last case limits
  // a four-word answer to 2, so it ends with "length" instead of "stop".
  const std::vector<Case> cases{
      {R"({"model":"gemma3:1b","messages":[],"stream":false})", 200,
       R"("message":{"role":"assistant","content":""},"done_reason":"load","done":true})"},
      {R"({"model":"nope","messages":[{"role":"user","content":"hi"}]})", 404,
       R"({"error":"model 'nope' not found"})"},
      {R"({"model":"gemma3:1b","messages":"hi"})", 400,
       R"({"error":"json: cannot unmarshal string into Go struct field ChatRequest.messages of type []api.Message"})"},
      {R"({"model":"gemma3:1b","messages":[{"role":"user","content":5}]})", 400,
       R"({"error":"json: cannot unmarshal number into Go struct field ChatRequest.messages.content of type string"})"},
      {R"({"model":"gemma3:1b","messages":[{"role":"user","content":"x","images":["a:b"]}]})", 400,
       R"({"error":"illegal base64 data at input byte 1"})"},
      {R"([1])", 400,
       R"({"error":"json: cannot unmarshal array into Go value of type api.ChatRequest"})"},
      {R"({"model":"gemma3:1b","messages":[{"role":"user","content":"hi"}],"stream":false,)"
       R"("options":{"num_predict":2}})",
       200, R"("done_reason":"length")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto exchange = post(server, c.body);
    EXPECT_EQ(exchange.status, c.status);
    // Looks for a part only, since the timestamp and durations in a full answer differ from run to
    // run.
    EXPECT_NE(exchange.body.find(c.answer), std::string::npos) << exchange.body;
  }
}

} // namespace
