/*
 * Runs the OpenAI-compatible client against a fake HTTP server and checks both what goes over the
 * wire and what the caller gets back. Tests on the fixture set up the fake, make a client with
 * client(), ask a question, then read the recorded requests; they share a temporary working
 * directory, because a screenshot question takes no path and reads the capture from the current
 * directory. Tests that need another server flavour build their own fake. The last three feed the
 * stream decoder, the error reader and the picture check directly, with no server.
 */
#include "llm/model_facts.h"
#include "llm/openai_client.h"
#include "llm/png_encoding.h"
#include "llm/sse_decoding.h"
#include "support/fake_openai.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::FakeOpenAI;
using testing_support::FakeOpenAIModel;
using testing_support::OpenAIFlavour;
using testing_support::OpenAIStreamFault;

// Applies to the clients made by the fixture; tests that fill in their own ClientOptions keep the
// default timeout.
constexpr auto kShortTimeout = std::chrono::milliseconds(2000);

// A 24-bit bottom-up BMP of `width` x `height` whose pixel (x, y) is (x*40, y*60, 200):
// rows padded to four bytes, as captures write them.
std::string bmp(int width, int height) {
  // Rounds the row up to a multiple of four: five pixels take 15 bytes, and (15 + 3) & ~3 gives
  // 16, so one byte is padding.
  const int row = (width * 3 + 3) & ~3;
  // 54 is the 14-byte file header plus the 40-byte info header. The zero fill also supplies the
  // row padding and every header field not set below, among them compression 0, meaning plain
  // pixels.
  std::string file(54 + row * height, '\0');
  // BMP numbers are little-endian, so the lowest byte goes first whatever the host's byte order.
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      file[at + i] = static_cast<char>(value >> (8 * i));
    }
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  // A positive height is what marks the rows as bottom-up; the loop below must store them in that
  // order.
  put32(22, static_cast<std::uint32_t>(height));
  // One plane here and 24 bits per pixel below. Both are 16-bit fields whose high byte stays zero
  // from the fill.
  file[26] = 1;
  file[28] = 24;
  for (int y = 0; y < height; ++y) {
    // The top image row is stored last. For 5 x 3 with 16-byte rows, y = 0 starts at 54 + 16 * 2 =
    // 86 and y = 2 at 54.
    const std::size_t start = 54 + static_cast<std::size_t>(row) * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      file[start + x * 3] = static_cast<char>(200);        // blue
      // One byte per channel limits the pattern to y up to 4 and x up to 6 (240 in both cases);
      // larger pictures would wrap round and repeat colours.
      file[start + x * 3 + 1] = static_cast<char>(y * 60); // green
      file[start + x * 3 + 2] = static_cast<char>(x * 40); // red
    }
  }
  return file;
}

// Gives each test its own fake server and an empty current directory. TearDown leaves that
// directory before the members are destroyed, so QTemporaryDir does not have to delete the
// directory the process is standing in.
class OpenAIClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before the assertions, because TearDown still runs after a failed SetUp and needs a
    // path to go back to.
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(workDirectory_.isValid());
    ASSERT_TRUE(QDir::setCurrent(workDirectory_.path()));
    ASSERT_GT(server_.port(), 0);
    // The flag says whether the model accepts pictures, so tests pick a model by the ability they
    // need.
    server_.setModels({{"qwen2.5-vl", true}, {"llama-3.1-8b", false}});
  }
  void TearDown() override { QDir::setCurrent(previousDirectory_); }

  // Makes a new client on every call, so tests can vary the key and answer length freely while the
  // fake keeps recording all their requests in one list.
  std::shared_ptr<llm::ModelServer> client(const std::string& model, std::string key = {},
                                           llm::AnswerLength length = llm::AnswerLength::Standard) {
    llm::ClientOptions options;
    options.kind = llm::ServerKind::OpenAICompatible;
    options.baseUrl = server_.baseUrl();
    options.apiKey = std::move(key);
    options.timeout = kShortTimeout;
    options.answerLength = length;
    return llm::NewModelServer(model, options);
  }

  // The callback keeps the raw pointer, so the string must outlive the request. Without a pointer
  // the answer is still streamed, but nobody listens to the pieces.
  static llm::RequestControl streamed(std::string* pieces = nullptr) {
    llm::RequestControl control;
    control.stream = true;
    if (pieces) {
      control.onPiece = [pieces](std::string_view piece) { pieces->append(piece); };
    }
    return control;
  }

  QString previousDirectory_;
  QTemporaryDir workDirectory_;
  FakeOpenAI server_;
};

TEST_F(OpenAIClientTest, ListsModelsAndSendsTheKeyAsABearerToken) {
  server_.setApiKey("sk-test-123");
  // Listing needs no model, hence the empty name.
  const auto models = client("", "sk-test-123")->GetAvailableModels();
  ASSERT_TRUE(models.has_value()) << models.error();
  EXPECT_EQ(*models, (std::vector<std::string>{"qwen2.5-vl", "llama-3.1-8b"}));
  // back() is the most recent request, so these two checks must come before CheckServer, which may
  // add requests of its own.
  EXPECT_EQ(server_.requests().back().path, "/v1/models");
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer sk-test-123");
  EXPECT_TRUE(client("", "sk-test-123")->CheckServer({}).running);
}

TEST_F(OpenAIClientTest, AWrongOrMissingKeyIsSaidAsRefused) {
  server_.setApiKey("sk-right");
  // The empty key has to come last: the check after the loop looks at the latest request and
  // expects one sent without a key.
  for (const std::string key : {"sk-wrong", ""}) {
    SCOPED_TRACE(key);
    const auto models = client("", key)->GetAvailableModels();
    ASSERT_FALSE(models.has_value());
    EXPECT_THAT(models.error(), StartsWith("the server refused the API key (status 401)"));
    // CheckServer reports a refusal as a status in its result, while the two calls around it fail
    // with an error.
    EXPECT_EQ(client("", key)->CheckServer({}).status, 401);
    const auto answer = client("llama-3.1-8b", key)->ProcessTextOnly("Hi", "x", streamed());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, llm::FailureKind::KeyRefused);
  }
  // No key: no Authorization header at all.
  EXPECT_EQ(server_.requests().back().header("Authorization"), "");
}

// Asks the same question in both modes. The joined pieces must equal the whole answer, so a lost
// or repeated piece, or usage data leaking into the text, fails the test.
TEST_F(OpenAIClientTest, TextQuestionWholeAndStreamedGiveTheSameAnswer) {
  server_.setUsageChunks(true);
  const auto whole = client("llama-3.1-8b")->ProcessTextOnly("Explain", "int x;", {});
  std::string pieces;
  const auto stream =
      client("llama-3.1-8b")->ProcessTextOnly("Explain", "int x;", streamed(&pieces));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  ASSERT_TRUE(stream.has_value()) << stream.error().message;
  EXPECT_EQ(whole->text, "The model llama-3.1-8b answered 1 texts and 0 pictures.");
  EXPECT_EQ(stream->text, whole->text);
  EXPECT_EQ(pieces, whole->text);
  EXPECT_FALSE(stream->reachedLengthLimit);
  // Calls are recorded in order: index 0 is the whole answer, index 1 the streamed one.
  const auto calls = server_.chatCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].texts, (std::vector<std::string>{"Explain\n\nText to analyze:\nint x;"}));
  // The Standard cap for a text question; a screenshot question under the same setting asks for
  // 200.
  EXPECT_EQ(calls[0].maxTokens, 800);
  EXPECT_FALSE(calls[0].stream);
  EXPECT_TRUE(calls[1].stream);
  // Text alone travels as a plain string.
  EXPECT_THAT(server_.requests()[0].body, HasSubstr(R"("content":"Explain)"));
}

TEST_F(OpenAIClientTest, CaptureTravelsAsAPngDataUrlWithTheSamePixels) {
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // client reads it. Five pixels by three makes rows with padding and an uneven picture, which
  // shows up skewed, flipped or transposed decoding.
  std::ofstream(llm::kCaptureFileName, std::ios::binary) << bmp(5, 3);
  const auto answer = client("qwen2.5-vl")->ProcessScreenshot("What is this?", streamed());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto calls = server_.chatCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].maxTokens, 200);
  ASSERT_EQ(calls[0].imageUrls.size(), 1u);
  const std::string& url = calls[0].imageUrls[0];
  ASSERT_THAT(url, StartsWith("data:image/png;base64,"));
  // Everything after the first comma is the base64 payload.
  const QImage image = QImage::fromData(
      QByteArray::fromBase64(QByteArray::fromStdString(url.substr(url.find(',') + 1))), "PNG");
  ASSERT_EQ(image.size(), QSize(5, 3));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      // Blue is 200 everywhere while red starts at 0, so swapped channels already fail at pixel
      // (0, 0).
      EXPECT_EQ(image.pixel(x, y), qRgb(x * 40, y * 60, 200)) << x << "," << y;
    }
  }
}

TEST_F(OpenAIClientTest, LengthLimitIsSaidInBothModes) {
  server_.setResponder([](const auto&) {
    std::string text;
    // 300 words against the 200-token cap of a Standard screenshot question, so the answer is
    // bound to be cut.
    for (int i = 0; i < 300; ++i) {
      text += "word ";
    }
    return text;
  });
  std::ofstream(llm::kCaptureFileName, std::ios::binary) << bmp(2, 2);
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream);
    const auto answer =
        client("qwen2.5-vl")->ProcessScreenshot("?", stream ? streamed() : llm::RequestControl{});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->reachedLengthLimit);
  }
  // Unlimited sends no max_tokens, and the answer is whole.
  const auto unlimited =
      client("qwen2.5-vl", {}, llm::AnswerLength::Unlimited)->ProcessScreenshot("?", streamed());
  ASSERT_TRUE(unlimited.has_value());
  EXPECT_FALSE(unlimited->reachedLengthLimit);
  // The field must be absent, not merely large: nullopt means the request carried no limit.
  EXPECT_EQ(server_.chatCalls().back().maxTokens, std::nullopt);
}

// Both faults strike after three of the six words. The caller must get an error, yet still find
// the text received so far, trailing space included, in partialAnswer.
TEST_F(OpenAIClientTest, ErrorsInsideAStreamKeepWhatArrived) {
  server_.setResponder([](const auto&) { return std::string("one two three four five six"); });
  server_.setStreamFault(OpenAIStreamFault::ErrorEvent);
  auto answer = client("llama-3.1-8b")->ProcessTextOnly("q", "t", streamed());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Model server error: the model runner crashed");
  EXPECT_EQ(answer.error().partialAnswer, "one two three ");

  // This time the stream breaks off without an error event, so the message comes from the client's
  // reading and not from the server.
  server_.setStreamFault(OpenAIStreamFault::Cut);
  answer = client("llama-3.1-8b")->ProcessTextOnly("q", "t", streamed());
  ASSERT_FALSE(answer.has_value());
  EXPECT_THAT(answer.error().message, StartsWith("failed to read response"));
  EXPECT_EQ(answer.error().partialAnswer, "one two three ");
}

// Servers word a picture refusal differently, and each wording must survive in the message while
// mapping to the one kind NoVision. The flavour is fixed when the fake is constructed, so every
// case builds its own server and directory instead of using the fixture.
TEST(OpenAIErrorShapes, EveryServersErrorIsReadAndAPictureRefusalIsRecognised) {
  struct Case {
    OpenAIFlavour flavour;
    const char* said;
  };
  for (const Case& c : {Case{OpenAIFlavour::LlamaCpp, "image input is not supported"},
                        Case{OpenAIFlavour::LmStudio,
                             "Model does not support images. Please use a model that does."},
                        Case{OpenAIFlavour::OldVllm, "llama-3.1-8b is not a multimodal model"},
                        Case{OpenAIFlavour::Vllm, "llama-3.1-8b is not a multimodal model"}}) {
    SCOPED_TRACE(c.said);
    QTemporaryDir directory;
    const QString previous = QDir::currentPath();
    // Must precede writing the capture, whose name is relative to the current directory.
    QDir::setCurrent(directory.path());
    std::ofstream(llm::kCaptureFileName, std::ios::binary) << bmp(2, 2);
    FakeOpenAI server(c.flavour);
    server.setModels({{"llama-3.1-8b", false}});
    llm::ClientOptions options;
    options.kind = llm::ServerKind::OpenAICompatible;
    options.baseUrl = server.baseUrl();
    const auto model = llm::NewModelServer("llama-3.1-8b", options);
    // One client serves both modes, since a refusal has to be recognised whether or not a stream
    // was requested.
    for (const bool stream : {false, true}) {
      llm::RequestControl control;
      control.stream = stream;
      const auto answer = model->ProcessScreenshot("?", control);
      ASSERT_FALSE(answer.has_value());
      EXPECT_THAT(answer.error().message, HasSubstr(c.said));
      EXPECT_EQ(answer.error().kind, llm::FailureKind::NoVision);
    }
    // A model the server does not list gives 404, which must be told apart from a refused picture.
    const auto missing = llm::NewModelServer("gone", options)->ProcessTextOnly("q", "t", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message,
                HasSubstr("(status 404): The model `gone` does not exist."));
    EXPECT_EQ(missing.error().kind, llm::FailureKind::ModelNotFound);
    QDir::setCurrent(previous);
  }
}

// The expected value has three states. For Vllm the answer is nullopt even though the model does
// take pictures: unknown must not be reported as "no".
TEST(OpenAIVision, AskedWhereTheServerSaysAndUnknownElsewhere) {
  struct Case {
    OpenAIFlavour flavour;
    bool vision;
    std::optional<bool> expected;
  };
  for (const Case& c :
       {Case{OpenAIFlavour::LlamaCpp, true, true}, Case{OpenAIFlavour::LlamaCpp, false, false},
        Case{OpenAIFlavour::LmStudio, true, true}, Case{OpenAIFlavour::LmStudio, false, false},
        Case{OpenAIFlavour::Vllm, true, std::nullopt}}) {
    FakeOpenAI server(c.flavour);
    server.setModels({{"m", c.vision}});
    llm::ClientOptions options;
    options.kind = llm::ServerKind::OpenAICompatible;
    options.baseUrl = server.baseUrl();
    // ShowModel has to yield a result for Vllm too, as it is dereferenced here; the uncertainty
    // appears only in what VisionOf returns.
    EXPECT_EQ(llm::VisionOf(*llm::NewModelServer("m", options)->ShowModel("m")), c.expected)
        << static_cast<int>(c.flavour) << " " << c.vision;
  }
}

// The sample mixes CRLF and LF endings, a comment line, an event line, "data:" with and without a
// space, null content, and a usage chunk with no choices. Only the two content deltas may reach
// the answer.
TEST(ChatStreamDecoding, ReadsEveryKindOfLineHoweverTheBytesAreSplit) {
  const std::string stream =
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null}}]}\r\n"
      "\r\n"
      ": ping\n\n"
      "event: message\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      "data:{\"choices\":[{\"index\":0,\"delta\":{\"content\":\"lo \\u00e9\"}}]}\n\n"
      "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"length\"}]}\n\n"
      "data: {\"choices\":[],\"usage\":{\"completion_tokens\":2}}\n\n"
      "data: [DONE]\n\n";
  for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(step);
    std::string pieces;
    llm::ChatStreamDecoder decoder(1 << 20, [&](std::string_view piece) { pieces += piece; });
    for (std::size_t at = 0; at < stream.size(); at += step) {
      // substr shortens the last chunk when fewer than step bytes remain.
      decoder.Feed(std::string_view(stream).substr(at, step));
    }
    EXPECT_TRUE(decoder.Finish()) << decoder.Error().value_or("");
    EXPECT_EQ(decoder.Answer(), "Hello é");
    EXPECT_EQ(pieces, "Hello é");
    EXPECT_TRUE(decoder.ReachedLengthLimit());
  }
  // An error can also come on an "error:" line without "data:". One newline is enough to complete
  // it, and an empty callback is accepted.
  llm::ChatStreamDecoder older(1 << 20, {});
  older.Feed("error: {\"error\":{\"message\":\"context full\"}}\n");
  EXPECT_EQ(older.ServerError(), "context full");
  llm::ChatStreamDecoder unfinished(1 << 20, {});
  // Content alone does not end a stream: with neither a finish_reason nor [DONE], Finish returns
  // false, which separates a broken answer from a complete one.
  unfinished.Feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
  EXPECT_FALSE(unfinished.Finish());
}

TEST(OpenAIErrorMessage, ReadsAllThreeShapes) {
  EXPECT_EQ(llm::OpenAIErrorMessage(R"({"error":{"message":"a","type":"t","code":400}})"), "a");
  EXPECT_EQ(llm::OpenAIErrorMessage(R"({"object":"error","message":"b","type":"t","code":400})"),
            "b");
  EXPECT_EQ(llm::OpenAIErrorMessage(R"({"error":"c"})"), "c");
  // A bare message counts only beside "object":"error"; otherwise ordinary JSON would be taken for
  // a failure.
  EXPECT_EQ(llm::OpenAIErrorMessage(R"({"message":"not an error"})"), std::nullopt);
  EXPECT_EQ(llm::OpenAIErrorMessage("<html>"), std::nullopt);
}

TEST(PictureForUpload, PassesSendableFilesAndRefusesOthers) {
  // Eight signature bytes and four that are no PNG chunk: the type is told from the leading bytes,
  // without decoding the picture.
  EXPECT_EQ(llm::PictureForUpload(std::string("\x89PNG\r\n\x1a\nrest", 12))->mimeType, "image/png");
  EXPECT_EQ(llm::PictureForUpload("\xFF\xD8\xFF\xE0....")->mimeType, "image/jpeg");
  EXPECT_FALSE(llm::PictureForUpload("GIF89a").has_value());
  // A forged header must not make it read past the file or allocate gigabytes.
  std::string forged = bmp(2, 2);
  // Sets the width to 0x7f7f7f, about 8.4 million pixels, in a file of 70 bytes. The top byte
  // stays 0, so the number is positive and must be refused for its size.
  forged[18] = forged[19] = forged[20] = '\x7f';
  EXPECT_FALSE(llm::PictureForUpload(forged).has_value());
  // A 4 x 4 picture takes 54 + 4 * 12 = 102 bytes; at 60 the headers are whole but only two pixels
  // remain.
  EXPECT_FALSE(llm::PictureForUpload(bmp(4, 4).substr(0, 60)).has_value());
}

} // namespace
