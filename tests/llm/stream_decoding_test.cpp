/*
 * Feeds newline-separated JSON to the decoder behind streamed answers and checks the text, the
 * callback pieces and the error it ends with. Bytes enter through Feed, Finish marks the end of
 * the input, and Done, Error and Answer are read afterwards. One test varies where the same bytes
 * are cut, one runs whole streams that end well or badly, and one checks how a long server error
 * is shortened.
 */
#include "llm/stream_decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::StartsWith;

constexpr std::string_view kStream =
    "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"Hel\",\"done\":false}\n"
    "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"lo \\u003cb\\u003e\",\"done\":false}\n"
    "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"😀\",\"done\":false}\r\n"
    "\n"
    "{\"model\":\"m\",\"created_at\":\"t\",\"response\":\"\",\"done\":true,\"done_reason\":"
    "\"stop\",\"context\":[1,2],\"eval_count\":3}\n";

// However the network splits the bytes, the pieces and the answer come out the same.
TEST(StreamDecodingTest, AnySplitGivesTheSameAnswer) {
  // Steps run 1 to 8, then 21, 34 and so on. Small steps cut inside the emoji and the escape;
  // large ones put several lines into one Feed.
  for (std::size_t step = 1; step <= kStream.size(); step += (step < 8 ? 1 : 13)) {
    SCOPED_TRACE(step);
    std::vector<std::string> pieces;
    llm::GenerateStreamDecoder decoder(1 << 20,
                                       [&](std::string_view piece) { pieces.emplace_back(piece); });
    for (std::size_t at = 0; at < kStream.size(); at += step) {
      ASSERT_TRUE(decoder.Feed(kStream.substr(at, step)));
    }
    ASSERT_TRUE(decoder.Finish());
    EXPECT_TRUE(decoder.Done());
    EXPECT_EQ(decoder.Answer(), "Hello <b>😀");
    // Four objects give three pieces, because the empty response of the last one must not reach
    // the callback.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo <b>", "😀"}));
  }
}

TEST(StreamDecodingTest, ProblemsAndWhatStaysOfTheAnswer) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error; // start of the message; nullptr: succeeds
    const char* answer;
  };
  const std::string piece = R"({"response":"ab","done":false})"
                            "\n";
  const Case cases[] = {
      {"single object without newline", R"({"response":"all","done":true})", nullptr, "all"},
      {"after done is ignored",
       R"({"response":"x","done":true})"
       "\njunk\n",
       nullptr, "x"},
      {"no done", piece, "the answer ended before the server finished it", "ab"},
      {"junk line", piece + "<html>\n" + piece, "failed to decode streamed answer: ", "ab"},
      {"error object",
       piece + R"({"error":"boom"})"
               "\n",
       "Ollama API error: boom", "ab"},
      {"wrong type",
       piece + R"({"response":5})"
               "\n",
       "failed to decode streamed answer: cannot decode \"response\"", "ab"},
      {"answer over the cap", piece + piece + piece, "answer larger than 5 bytes", "abab"},
      {"endless line", piece + std::string(70000, 'x'), "streamed line larger than", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each piece is two bytes: 2 + 2 = 4 fits under 5, while a third would make 6. It is refused
    // whole, not cut to one byte, so the answer stays "abab".
    llm::GenerateStreamDecoder decoder(5, nullptr); // room for two pieces
    // The results are ignored because the cases fail at different points: a missing end shows only
    // in Finish, a junk line already in Feed. Finish after a failed Feed must leave the first
    // error in place.
    decoder.Feed(c.bytes);
    decoder.Finish();
    if (c.error == nullptr) {
      EXPECT_FALSE(decoder.Error()) << *decoder.Error();
    } else {
      ASSERT_TRUE(decoder.Error());
      EXPECT_THAT(*decoder.Error(), StartsWith(c.error));
    }
    EXPECT_EQ(decoder.Answer(), c.answer);
  }
}

// A mid-stream error is quoted as a status error is: the panel gets 200 characters, however much
// the server sent, and a character is never cut in two.
TEST(StreamDecodingTest, AHugeErrorLineIsQuotedShort) {
  const std::string huge(1 << 20, 'e');
  // These are 199 one-byte letters and then two-byte ones, so character 200 ends at byte 201. A
  // limit counted in bytes would split it.
  const std::string accented = std::string(199, 'a') + "\xc3\xa9\xc3\xa9tail";
  struct Case {
    std::string error;  // the member's JSON
    std::string quoted; // what the message says after "Ollama API error: "
  };
  // An error that is an object is quoted as its JSON: the opening {"why":" takes 8 of the 200
  // characters, which leaves 192 for the text.
  const Case cases[] = {
      {"\"" + huge + "\"", std::string(200, 'e') + "..."},
      {"{\"why\":\"" + huge + "\"}", "{\"why\":\"" + std::string(192, 'e') + "..."},
      {"\"" + accented + "\"", std::string(199, 'a') + "\xc3\xa9..."},
      {"\"short\"", "short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted.substr(0, 20));
    // The large cap leaves room for the 1 MiB line, so the message comes from the error member and
    // not from a size limit.
    llm::GenerateStreamDecoder decoder(64 << 20, nullptr);
    decoder.Feed("{\"error\":" + c.error + "}\n");
    // The error is there as soon as its line is complete, without a call to Finish.
    ASSERT_TRUE(decoder.Error());
    EXPECT_EQ(*decoder.Error(), "Ollama API error: " + c.quoted);
  }
}

} // namespace
