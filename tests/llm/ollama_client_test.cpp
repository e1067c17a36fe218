/*
 * Drives the client over real HTTP and checks both ends: the bytes that reached the double and the
 * text or error that came back. A request first probes /api/tags; if that fails, the start command
 * is launched and the request is sent all the same, unless the command cannot be launched. Tests
 * set up the double's models, answers, delay or hang before the call and read its request log
 * afterwards. Log and settings last for the whole test, so one with several rounds clears them in
 * between. The working directory belongs to the whole process, which is why the fixture changes it
 * and puts it back.
 */
#include "llm/ollama_client.h"
#include "llm/request_body.h"
#include "support/closed_port.h"
#include "support/fake_ollama.h"

#include <QDir>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using testing_support::ClosedPort;

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::CannedAnswer;
using testing_support::FakeOllama;
using testing_support::FakeOllamaCommands;

// Leaves the local double time to answer, even with the 100 ms delay one test sets, yet keeps the
// hanging test short, which waits it out twice.
constexpr auto kShortTimeout = std::chrono::milliseconds(400);

// Zombie children of this process (state Z in /proc).
int zombieChildren() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Many entries of /proc are not processes, and a process can end between the listing and the
    // opening. In both cases there is no line to read and the entry is skipped.
    if (!std::getline(stat, line)) {
      continue;
    }
    // The command name stands in parentheses and may hold spaces and parentheses of its own, so
    // fields are counted from the last one. In "12 (a) b) Z 1" the text after it starts with the
    // state Z and the parent 1; the 2 added below skips the parenthesis and the space.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    zombies += (state == 'Z' && parent == getpid()) ? 1 : 0;
  }
  return zombies;
}

// Each test runs in its own working directory (the capture file lives there) with stand-in
// `ollama` and `systemctl` commands, so nothing real is ever started.
class OllamaClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Saved before anything can fail, because TearDown runs even after a failed ASSERT in here.
    previousDirectory_ = QDir::currentPath();
    ASSERT_TRUE(workDirectory_.isValid());
    ASSERT_TRUE(QDir::setCurrent(workDirectory_.path()));
    ASSERT_TRUE(server_.listening());
    server_.setModelNames({"llava:latest", "gemma3:1b", "mistral:7b"});
  }
  // Runs before the members are destroyed, so the temporary directory is no longer the current one
  // when it gets deleted.
  void TearDown() override { QDir::setCurrent(previousDirectory_); }

  // An empty address means the fixture's server; tests for a dead server pass the address of a
  // closed port.
  std::shared_ptr<llm::OllamaClient> client(const std::string& model,
                                            std::string baseUrl = {}) const {
    llm::ClientOptions options;
    options.baseUrl = baseUrl.empty() ? server_.baseUrl() : baseUrl;
    options.timeout = kShortTimeout;
    return llm::NewOllamaClient(model, options);
  }

  static void writeCapture(const std::string& bytes) {
    // The relative name lands in the test's own directory. The stream is a temporary, so the file
    // is flushed and closed at the end of this statement and the client reads it whole.
    std::ofstream(llm::kCaptureFileName, std::ios::binary) << bytes;
  }

  // Gives the first generate request in the log, not the latest, so a test that sends several must
  // call clearRequests() before each one it wants to see. Empty when none was sent.
  std::string generateBody() const {
    for (const auto& request : server_.requests()) {
      if (request.path == "/api/generate") {
        return request.body;
      }
    }
    return {};
  }

  QString previousDirectory_;
  QTemporaryDir workDirectory_;
  FakeOllamaCommands commands_;
  FakeOllama server_;
};

TEST_F(OllamaClientTest, VisionRequestSendsTheCaptureInExactBytes) {
  writeCapture(std::string("BM\x01\x02\x03", 5));
  testing::internal::CaptureStdout();
  const auto answer = client("llava:latest")->ProcessScreenshot("Describe");
  const std::string output = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Answer from llava:latest.");
  // Compared as text, so the order of the members and the lack of spaces count too. The 5 bytes of
  // the capture fill two groups of three, the second one padded, which gives the 8 characters
  // reported below.
  EXPECT_EQ(generateBody(),
            R"({"model":"llava:latest","prompt":"Describe","stream":false,"images":["Qk0BAgM="],)"
            R"("options":{"num_ctx":2048,"num_predict":200,"temperature":0.7,"top_p":0.9}})");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U); // the probe, then the request
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/tags");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // The capture's size, the encoded size, the status and the answer's length are printed in this
  // order. "Answer from llava:latest." has the 25 characters named in the last line.
  EXPECT_EQ(output, "Screenshot file size: 5 bytes\n"
                    "Base64 image size: 8 characters\n"
                    "Ollama response status: 200\n"
                    "Model response received: 25 characters\n");
  EXPECT_EQ(commands_.systemctlLog(), ""); // the server was up: nothing started
}

// A caller that has just seen the server answer sends at once: no second look at the model list,
// and the request itself is the same.
TEST_F(OllamaClientTest, ServerJustAnsweredSkipsTheProbeOfEveryRequest) {
  const auto pathsOf = [&] {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) {
      paths.push_back(request.path);
    }
    return paths;
  };
  // The three calls return the same type when they are given a control, which the deduced return
  // type of this lambda needs. The image goes in as bytes, so no capture file has to exist.
  const auto ask = [&](std::string_view kind, const llm::RequestControl& control) {
    const auto llava = client("llava:latest");
    if (kind == "image") {
      return llava->ProcessScreenshot("Describe", std::string_view("BM\x01", 3), control);
    }
    if (kind == "text") {
      return llava->ProcessTextOnly("Explain", "int x;", control);
    }
    return llava->Chat({{"user", "Hi", {}}}, control);
  };
  // Each kind is sent twice, first with the probe and then without it, and the second request must
  // equal the first.
  for (const std::string_view kind : {"image", "text", "chat"}) {
    SCOPED_TRACE(kind);
    server_.clearRequests();
    testing::internal::CaptureStdout(); // the vision request's diagnostics
    ASSERT_TRUE(ask(kind, {}));
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> probed = pathsOf();
    ASSERT_EQ(probed.size(), 2U);
    EXPECT_EQ(probed[0], "/api/tags");
    // Copied now, because the log is cleared before the second round.
    const std::string body = server_.requests()[1].body;

    server_.clearRequests();
    testing::internal::CaptureStdout();
    llm::RequestControl answered;
    answered.serverJustAnswered = true;
    ASSERT_TRUE(ask(kind, answered));
    testing::internal::GetCapturedStdout();
    // The path comes from the first round, so the test need not know which one each kind uses.
    // Comparing the whole list also rules out a probe sent after the request.
    EXPECT_EQ(pathsOf(), std::vector<std::string>{probed[1]});
    EXPECT_EQ(server_.requests()[0].body, body);
  }
  EXPECT_EQ(commands_.systemctlLog(), "");
}

TEST_F(OllamaClientTest, TextRequestSendsNoImagesAndWritesNoDiagnostics) {
  testing::internal::CaptureStdout();
  const auto answer = client("gemma3:1b")->ProcessTextOnly("Explain", "int x;");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(generateBody(),
            R"({"model":"gemma3:1b","prompt":"Explain\n\nText to analyze:\nint x;","stream":false,)"
            R"("options":{"num_ctx":4096,"num_predict":800,"temperature":0.3,"top_p":0.9}})");

  // Without this, generateBody() would return the first request again.
  server_.clearRequests();
  ASSERT_TRUE(client("gemma3:1b")->ProcessTextOnly("Explain", ""));
  // Empty text does not drop the heading: the prompt still ends with it and its newline.
  EXPECT_THAT(generateBody(), HasSubstr(R"("prompt":"Explain\n\nText to analyze:\n",)"));
}

TEST_F(OllamaClientTest, AwkwardTextIsEscapedAndRoundTripsUnchanged) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the "de" of "del" would become part of it.
  const std::string model = "we\"ird\\mo\x01"
                            "del:é";
  const std::string prompt = "say \"hi\" \\ <b>&amp;\t\x1f ünïcödé 漢字 😀 \xE2\x80\xA8 end";
  // Echoes the prompt, so the last check covers the way out and the way back at once.
  server_.setResponder([&](const testing_support::GenerateCall& call) { return call.prompt; });

  const auto answer = client(model)->ProcessTextOnly(prompt, "x");
  // A name like that is no valid model name; the server says so, and the client passes it on.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), R"(Ollama API error (status 400): {"error":"invalid model name"})");
  const std::string body = generateBody();
  EXPECT_THAT(body, StartsWith(R"({"model":"we\"ird\\mo\u0001del:é","prompt":"say \"hi\" \\ )"
                               R"(\u003cb\u003e\u0026amp;\t\u001f ünïcödé 漢字 😀 \u2028 end\n\n)"));
  // Parsing must undo the escapes and give back exactly what was passed in, whatever form they
  // took on the wire.
  const auto sent = nlohmann::json::parse(body);
  EXPECT_EQ(sent["model"], model);
  EXPECT_EQ(sent["prompt"], prompt + "\n\nText to analyze:\nx");

  // The same prompt to a real model comes back through the answer unchanged.
  const auto echoed = client("mistral:7b")->ProcessTextOnly(prompt, "x");
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, prompt + "\n\nText to analyze:\nx");
}

TEST_F(OllamaClientTest, VisionRequestCarriesTheWholeFileAsOneImage) {
  std::string image = "BM";
  // As 7 and 256 share no factor, any 256 steps in a row run through every byte value, zero and
  // newline included. The image is 70002 bytes long, so an encoder that stops at a zero byte or
  // loses a block would be caught.
  for (int i = 0; i < 70000; ++i) {
    image += static_cast<char>(i * 7 % 256);
  }
  writeCapture(image);
  std::string received;
  server_.setResponder([&](const testing_support::GenerateCall& call) {
    // Anything but exactly one image leaves this empty, and the comparison after the call fails.
    // The double hands images over decoded, so they can be compared with the file's bytes.
    received = call.images.size() == 1 ? call.images[0] : "";
    return std::string("seen");
  });
  testing::internal::CaptureStdout();
  ASSERT_TRUE(client("llava:latest")->ProcessScreenshot("p"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(received, image);
  const auto sent = nlohmann::json::parse(generateBody());
  EXPECT_EQ(sent["images"].size(), 1U);
  EXPECT_EQ(sent["stream"], false);
}

TEST(EncodeBase64, PadsEveryRemainderAsTheStandardSays) {
  // RFC 4648, section 10, and all 256 byte values through the bulk path.
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xff\xfe\x00", 3), "//4A"}};
  // Three bytes become four characters. One byte left over gives two characters and "==", two give
  // three and "=". The last row states its length because a plain literal would end at the zero
  // byte.
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(llm::EncodeBase64(bytes), text) << text;
  }
  std::string all;
  for (int byte = 0; byte < 256; ++byte) {
    all += static_cast<char>(byte);
  }
  // 256 bytes are 85 groups of three and one byte more, so the text ends in a padded group: "/P3+"
  // holds the values 252 to 254 and "/w==" the last one, 255.
  const std::string encoded = llm::EncodeBase64(all);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w==");
}

struct AnswerCase {
  const char* name;
  CannedAnswer answer;
  const char* expected; // the answer text, or the start of the error text
  bool ok;
};

class GenerationAnswerTest : public OllamaClientTest,
                             public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GenerationAnswerTest, GivesTheDocumentedResult) {
  const auto& param = GetParam();
  // Only the generate path is replaced. The probe still gets the double's usual list, so the
  // request is sent without launching anything.
  server_.setCannedAnswer("/api/generate", param.answer);
  const auto answer = client("gemma3:1b")->ProcessTextOnly("p", "t");
  if (param.ok) {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, param.expected);
  } else {
    ASSERT_FALSE(answer);
    // Failures are matched by their start, because the rest may be the wording of the JSON library
    // or of curl.
    EXPECT_THAT(answer.error(), StartsWith(param.expected));
  }
}

// With status 200 a missing or empty "response" is still a success with empty text, while a body
// that is not JSON or a member of the wrong type is a decoding error. Any other status here is
// reported with the body as it came, JSON or not. The last row's answer ends before its announced
// length, which is a reading error and not a decoding one. The names become part of the test
// names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, GenerationAnswerTest,
    ::testing::Values(
        AnswerCase{"Plain", {200, R"({"response":"# Hi","done":true})"}, "# Hi", true},
        AnswerCase{"EmptyResponse", {200, R"({"model":"m","response":"","done":true})"}, "", true},
        AnswerCase{"MissingMembers", {200, R"({"model":"m"})"}, "", true},
        AnswerCase{"NotJson",
                   {200, "<html>oops</html>", "text/html"},
                   "failed to unmarshal response: parse error at line 1, column 1",
                   false},
        AnswerCase{"WrongType",
                   {200, R"({"response":42})"},
                   R"(failed to unmarshal response: cannot decode "response": number is not a )"
                   R"(string (body: {"response":42}))",
                   false},
        AnswerCase{"ServerError",
                   {500, R"({"error":"model runner has unexpectedly stopped"})"},
                   R"(Ollama API error (status 500): {"error":"model runner has unexpectedly )"
                   R"(stopped"})",
                   false},
        AnswerCase{"BusyPlainText",
                   {503, "busy", "text/plain"},
                   "Ollama API error (status 503): busy",
                   false},
        AnswerCase{"CutShort",
                   {200, R"({"response":"a long answer that never arrives whole","done":true})",
                    "application/json; charset=utf-8", 1, true},
                   "failed to read response: transfer closed with",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OllamaClientTest, NotJsonErrorQuotesTheWholeBody) {
  server_.setCannedAnswer("/api/generate", CannedAnswer{200, "not json at all"});
  const auto answer = client("gemma3:1b")->ProcessTextOnly("p", "t");
  ASSERT_FALSE(answer);
  // The parser's own words stand between the prefix and this quote, so only the end is compared.
  EXPECT_THAT(answer.error(), ::testing::EndsWith(" (body: not json at all)"));
}

// An error page of megabytes (a proxy's HTML, a broken body) is quoted, not pasted: the panel
// that shows the message would otherwise lay out every byte of it. A cut never splits a
// character.
struct LargeBodyCase {
  // One oversized answer and the part of it that may appear in the message.
  const char* name;
  CannedAnswer answer;
  bool stream;
  std::string start; // the message up to the quote
  // Includes the "..." that marks the cut, so a quote running on past the limit does not match.
  std::string quoted;
};

class LargeErrorBodyTest : public OllamaClientTest,
                           public ::testing::WithParamInterface<LargeBodyCase> {};

TEST_P(LargeErrorBodyTest, QuotesOnlyTheStartOfTheBody) {
  const auto& param = GetParam();
  server_.setCannedAnswer("/api/generate", param.answer);
  llm::RequestControl control;
  // The streamed request has to shorten the body in the same way as the plain one.
  control.stream = param.stream;
  llm::ClientOptions options;
  options.baseUrl = server_.baseUrl();
  // Far longer than the fixture's time-out, because some answers are more than 8 MiB long and a
  // slow machine must not turn the case into a time-out.
  options.timeout = std::chrono::seconds(30);
  const auto answer =
      llm::NewOllamaClient("gemma3:1b", options)->ProcessTextOnly("p", "t", control);
  ASSERT_FALSE(answer);
  const std::string& message = answer.error().message;
  // Fatal, and cut by itself when printed, so that a failure does not pour megabytes into the test
  // log.
  ASSERT_LT(message.size(), 1000U) << message.substr(0, 1000);
  EXPECT_THAT(message, StartsWith(param.start));
  EXPECT_THAT(message, HasSubstr(param.quoted));
  // QString replaces invalid UTF-8 with a replacement character, so the round trip gives the same
  // bytes only if no character was split.
  EXPECT_TRUE(QString::fromStdString(message).toStdString() == message) << "a character was cut";
}

// The tag pair has 12 characters and with the 188 that follow makes 200, the length of the quote.
// It is defined first because the page below is built from it when the program starts.
const std::string kPageStart = "<html><body>" + std::string(188, 'x');
// The filler changes from x to y right after the quoted part, and the 8 MiB of it would make an
// uncut message impossible to miss.
const std::string kNotFoundPage = kPageStart + std::string(8 << 20, 'y') + "</body></html>";
// 199 one-byte characters, then two-byte ones: the 200th character ends on byte 201.
const std::string kAccented = std::string(199, 'a') + [] {
  std::string rest;
  for (int i = 0; i < 1000; ++i) {
    // The letter é in UTF-8. The quote therefore ends after 199 + 2 = 201 bytes; a limit counted
    // in bytes would stop at 200, in the middle of this pair.
    rest += "\xc3\xa9";
  }
  return rest;
}();

// The limit covers the start of the body and not the words around it. For the unterminated string,
// {"response":" takes 13 characters, so 187 of the z are left of the 200. The same page is sent to
// a plain and a streamed request and must give the same message.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LargeErrorBodyTest,
    ::testing::Values(LargeBodyCase{"NotFoundPage",
                                    {404, kNotFoundPage, "text/html"},
                                    false,
                                    "Ollama API error (status 404): ",
                                    "(status 404): " + kPageStart + "..."},
                      LargeBodyCase{"NotFoundPageStreamed",
                                    {404, kNotFoundPage, "text/html"},
                                    true,
                                    "Ollama API error (status 404): ",
                                    "(status 404): " + kPageStart + "..."},
                      LargeBodyCase{"UnterminatedString",
                                    {200, R"({"response":")" + std::string(1 << 20, 'z')},
                                    false,
                                    "failed to unmarshal response: ",
                                    R"( (body: {"response":")" + std::string(187, 'z') + "...)"},
                      LargeBodyCase{"CutBetweenCharacters",
                                    {500, kAccented, "text/plain"},
                                    false,
                                    "Ollama API error (status 500): ",
                                    std::string(199, 'a') + "\xc3\xa9..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OllamaClientTest, UnknownModelIsTheServersNotFoundError) {
  const auto answer = client("llava:13b")->ProcessTextOnly("p", "t");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            R"(Ollama API error (status 404): {"error":"model 'llava:13b' not found"})");
  // The overload with a control returns an error that also has a kind, which callers can act on
  // without reading the text.
  const auto detailed = client("llava:13b")->ProcessTextOnly("p", "t", llm::RequestControl{});
  ASSERT_FALSE(detailed);
  EXPECT_EQ(detailed.error().kind, llm::FailureKind::ModelNotFound);
}

// Each answer length's token limit goes out as "num_predict", and an answer the server cut at
// that limit says so; one that ended by itself does not.
TEST_F(OllamaClientTest, AnswerLengthSetsTheTokenLimitAndACutAnswerSaysSo) {
  std::string words;
  // A thousand words exceed the limits of 200 and 800 tokens but not 3200, so the long text answer
  // and the unlimited one are the only ones that come through whole.
  for (int i = 0; i < 1000; ++i) {
    words += "w" + std::to_string(i) + " ";
  }
  server_.setResponder([&](const testing_support::GenerateCall&) { return words; });
  writeCapture(std::string("BM\x01\x02\x03", 5));
  struct Case {
    llm::AnswerLength length;
    bool vision;
    const char* options;
    bool cut;
  };
  // The same length means different limits for the two kinds: Long is 3200 for text but 800 for an
  // image, so the image answer is still cut. Unlimited leaves "num_predict" out instead of sending
  // a special value.
  const Case cases[] = {
      {llm::AnswerLength::Standard, false,
       R"({"num_ctx":4096,"num_predict":800,"temperature":0.3,"top_p":0.9})", true},
      {llm::AnswerLength::Standard, true,
       R"({"num_ctx":2048,"num_predict":200,"temperature":0.7,"top_p":0.9})", true},
      {llm::AnswerLength::Long, false,
       R"({"num_ctx":4096,"num_predict":3200,"temperature":0.3,"top_p":0.9})", false},
      {llm::AnswerLength::Long, true,
       R"({"num_ctx":2048,"num_predict":800,"temperature":0.7,"top_p":0.9})", true},
      {llm::AnswerLength::Unlimited, true, R"({"num_ctx":2048,"temperature":0.7,"top_p":0.9})",
       false},
  };
  for (const Case& c : cases) {
    // The cut must be noticed in both forms of answer, the single object and the stream.
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(c.options) + (stream ? " streamed" : ""));
      // Built here and not by the fixture's client(), which has no way to set the answer length
      // and would bring its short time-out along.
      llm::ClientOptions options;
      options.baseUrl = server_.baseUrl();
      options.answerLength = c.length;
      const auto model = llm::NewOllamaClient(c.vision ? "llava:latest" : "gemma3:1b", options);
      llm::RequestControl control;
      control.stream = stream;
      server_.clearRequests();
      testing::internal::CaptureStdout();
      const auto answer = c.vision ? model->ProcessScreenshot("p", control)
                                   : model->ProcessTextOnly("p", "t", control);
      testing::internal::GetCapturedStdout();
      ASSERT_TRUE(answer) << answer.error().message;
      // The options are the last member, so the added brace closes the request and proves that
      // nothing follows them.
      EXPECT_THAT(generateBody(), HasSubstr(std::string(R"("options":)") + c.options + "}"));
      EXPECT_EQ(answer->reachedLengthLimit, c.cut);
      // Compares the flag with what really arrived: a cut answer is shorter than the words sent, a
      // whole one is not.
      EXPECT_EQ(answer->text.size() < words.size(), c.cut);
    }
  }
}

TEST_F(OllamaClientTest, HugeAnswerIsAbandonedNotHeld) {
  llm::ClientOptions options;
  options.baseUrl = server_.baseUrl();
  options.timeout = std::chrono::seconds(20);
  // The limit is 1 MiB, or 1048576 bytes, while the double repeats 4096 bytes 1024 times and so
  // offers 4 MiB. The body is not JSON either, so the message also shows that reading stopped
  // before any decoding.
  options.maxResponseBytes = 1 << 20;
  server_.setCannedAnswer("/api/generate",
                          CannedAnswer{200, std::string(4096, 'x'), "text/plain", 1024});
  const auto answer = llm::NewOllamaClient("gemma3:1b", options)->ProcessTextOnly("p", "t");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "failed to read response: response body larger than 1048576 bytes");
}

TEST_F(OllamaClientTest, SlowAnswerWithinTheTimeoutSucceeds) {
  // A quarter of the client's time-out: slow, but no reason to give up.
  server_.setDelay(std::chrono::milliseconds(100));
  const auto answer = client("mistral:7b")->ProcessTextOnly("p", "t");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Answer from mistral:7b.");
}

TEST_F(OllamaClientTest, MissingCaptureFileIsReportedWithItsName) {
  testing::internal::CaptureStdout();
  const auto answer = client("llava:latest")->ProcessScreenshot("p");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "failed to read screenshot file latest_screenshot.bmp: open latest_screenshot.bmp: No "
            "such file or directory");
  // The file is read before the generate request, so nothing is sent for a capture that does not
  // exist.
  EXPECT_EQ(server_.requestCount("/api/generate"), 0U);
}

TEST_F(OllamaClientTest, ServerDownLaunchesStartCommandThenFailsAtOnce) {
  ClosedPort closed;
  // Timing starts before the client is made, so the bound below covers the probe, the launch and
  // the request together.
  const auto started = std::chrono::steady_clock::now();
  const auto answer = client("gemma3:1b", closed.baseUrl())->ProcessTextOnly("p", "t");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  // The address it tried, then curl's own words.
  EXPECT_THAT(answer.error(),
              StartsWith("failed to send request to Ollama: could not connect to " +
                         closed.baseUrl() + " (Failed to connect to 127.0.0.1 port "));
  // A closed port refuses at once, so reaching the time-out would mean that the client waited for
  // the server to come up.
  EXPECT_LT(elapsed, kShortTimeout); // no waiting for the server to come up
  // The client does not wait for the command it launches, so the log may be written after the
  // answer is back.
  ASSERT_TRUE(commands_.waitForSystemctl(1));
  EXPECT_EQ(commands_.systemctlLog(), "--user start ollama\n");
  // Leaves the command time to exit. A child that has ended stays a zombie until its parent
  // collects it, so a count of 0 shows that the client does so.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(zombieChildren(), 0);
}

TEST_F(OllamaClientTest, HangingServerTimesOutProbeAndRequest) {
  server_.setHang(true);
  const auto started = std::chrono::steady_clock::now();
  const auto answer = client("gemma3:1b")->ProcessTextOnly("p", "t");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Switched off before the checks, since a failed ASSERT would leave the test with the double
  // still hanging.
  server_.setHang(false);
  ASSERT_FALSE(answer);
  // The time-out of 400 ms is given in whole seconds, rounded up, so that it does not read as 0.
  EXPECT_EQ(answer.error(), "Ollama at " + server_.baseUrl() + " did not answer within 1 second");
  // Two waits of 400 ms make at least 800. There is no upper bound, because a busy machine may
  // take longer.
  EXPECT_GE(elapsed, 2 * kShortTimeout); // the probe's time-out, then the request's
  EXPECT_TRUE(commands_.waitForSystemctl(1));
}

TEST(OllamaStartTest, UnlaunchableStartCommandIsAnError) {
  FakeOllamaCommands commands({.ollama = false, .systemctl = false, .onlyThese = true});
  ClosedPort closed;
  llm::ClientOptions options;
  options.baseUrl = closed.baseUrl();
  const auto client = llm::NewOllamaClient("gemma3:1b", options);
  const auto started = client->StartOllama();
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), StartsWith("failed to start Ollama: "));
  // Some reason has to follow the prefix; its wording is left open.
  EXPECT_GT(started.error().size(), std::string("failed to start Ollama: ").size());
  const auto answer = client->ProcessTextOnly("p", "t");
  ASSERT_FALSE(answer);
  // When the launch fails, the request reports that error as it is and not the refused connection
  // that would come next.
  EXPECT_EQ(answer.error(), started.error());
}

TEST_F(OllamaClientTest, ProbeAnswersOnlyForStatus200) {
  // The probe needs no model, so the name is empty.
  EXPECT_TRUE(client("")->IsOllamaRunning());
  EXPECT_EQ(server_.requests().back().path, "/api/tags");

  server_.setCannedAnswer("/api/tags", CannedAnswer{500, R"({"error":"store unreadable"})"});
  // The server did answer, but with 500, which does not count as running.
  EXPECT_FALSE(client("")->IsOllamaRunning());

  ClosedPort closed;
  EXPECT_FALSE(client("", closed.baseUrl())->IsOllamaRunning());

  // The canned error is removed first, so the hang alone is what makes the last probe fail.
  server_.setCannedAnswer("/api/tags", std::nullopt);
  server_.setHang(true);
  EXPECT_FALSE(client("")->IsOllamaRunning());
  server_.setHang(false);
}

TEST_F(OllamaClientTest, ModelListKeepsTheServersOrder) {
  server_.setModelNames({"llama3.2:3b", "llava:7b", "user/custom:q4"});
  const auto models = client("")->GetAvailableModels();
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<std::string>{"llama3.2:3b", "llava:7b", "user/custom:q4"}));

  // Having no models is a success with an empty list, which a caller can tell from a server that
  // could not be asked.
  server_.setModels({});
  const auto none = client("")->GetAvailableModels();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST_F(OllamaClientTest, ModelListFailures) {
  // An error object has no "models": an empty list, whatever the status.
  server_.setCannedAnswer("/api/tags", CannedAnswer{500, R"({"error":"permission denied"})"});
  // The status is not looked at here, unlike in the probe, where 500 means that the server is not
  // running.
  const auto errorObject = client("")->GetAvailableModels();
  ASSERT_TRUE(errorObject) << errorObject.error();
  EXPECT_TRUE(errorObject->empty());

  server_.setCannedAnswer("/api/tags", CannedAnswer{200, "Ollama is running", "text/plain"});
  const auto notJson = client("")->GetAvailableModels();
  ASSERT_FALSE(notJson);
  EXPECT_THAT(notJson.error(), StartsWith("failed to decode response: parse error"));

  // The JSON is valid and the member is there, but it is not an array. This is an error, while a
  // missing member above was not.
  server_.setCannedAnswer("/api/tags", CannedAnswer{200, R"({"models":"llava"})"});
  const auto wrongShape = client("")->GetAvailableModels();
  ASSERT_FALSE(wrongShape);
  EXPECT_EQ(wrongShape.error(), R"(failed to decode response: cannot decode "models": string )"
                                R"(is not an array)");

  ClosedPort closed;
  const auto down = client("", closed.baseUrl())->GetAvailableModels();
  ASSERT_FALSE(down);
  // The list has its own prefix for a dead server, different from the one that a generate request
  // gives.
  EXPECT_THAT(down.error(), StartsWith("failed to connect to Ollama: Failed to connect to"));
}

TEST(OllamaModelsTest, VisionModelsAreRecognisedByFragment) {
  // The fragment may stand anywhere, behind a user name or inside "bakllava", and case is ignored.
  for (const char* name : {"llava:13b", "llama3.2-vision:latest", "moondream", "bakllava",
                           "LLAVA:13B", "MoonDream:1.8b", "user/my-llava-tune:q4"}) {
    EXPECT_TRUE(llm::IsVisionModel(name)) << name;
  }
  // "codellama" and a bare "llama3.2" come close to vision names without holding a fragment, so
  // matching on "llama" alone would fail here.
  for (const char* name :
       {"llama3.2:3b", "codellama:7b", "mistral:7b", "phi3:mini", "", "llama3.2", "gemma3:1b"}) {
    EXPECT_FALSE(llm::IsVisionModel(name)) << name;
  }
  // The order is part of the check, since the vectors are compared element by element.
  EXPECT_EQ(llm::SuggestModelDownload(),
            (std::vector<std::string>{"llava:latest", "llama3.2-vision:latest", "llava:7b",
                                      "llama3.2:3b", "gemma3:1b", "codellama:7b", "mistral:7b"}));
}

TEST(OllamaModelsTest, InstalledMeansWhichWouldFindTheCommand) {
  {
    FakeOllamaCommands commands({.ollama = true, .systemctl = false, .onlyThese = true});
    EXPECT_TRUE(llm::IsOllamaInstalled());
  }
  {
    FakeOllamaCommands commands({.ollama = false, .systemctl = false, .onlyThese = true});
    EXPECT_FALSE(llm::IsOllamaInstalled());
  }
  {
    // The answer is worked out in-process, so a missing `which` no longer hides the command.
    FakeOllamaCommands commands({.ollama = true, .systemctl = false, .onlyThese = true});
    std::filesystem::remove(commands.directory() + "/which");
    EXPECT_TRUE(llm::IsOllamaInstalled());
  }
}

// Requests from many threads while the model changes: each carries one of the names, whole.
TEST_F(OllamaClientTest, ConcurrentSetModelNeverTearsTheName) {
  const std::string first = "gemma3:1b";
  // Much longer than the first name, so a copy made while the name is being replaced would match
  // neither of them.
  const std::string second = "mistral:7b-instruct-v0.3-q4_K_M-with-a-long-tag";
  server_.setModelNames({first, second});
  llm::ClientOptions options;
  options.baseUrl = server_.baseUrl();
  // Six threads share one server, so single requests may have to wait far longer than the
  // fixture's time-out allows.
  options.timeout = std::chrono::seconds(30);
  const auto shared = llm::NewOllamaClient(first, options);

  std::atomic<bool> done = false;
  // Keeps swapping the name for as long as requests are sent. It is declared after the flag it
  // reads, so it is joined before that flag goes away.
  std::jthread changer([&] {
    for (int i = 0; !done; ++i) {
      shared->SetModel(i % 2 == 0 ? second : first);
    }
  });
  std::atomic<int> failures = 0;
  {
    // The block joins the senders when the vector is destroyed, so the name is still changing
    // during their last request and the counter is final afterwards.
    std::vector<std::jthread> senders;
    for (int t = 0; t < 6; ++t) {
      senders.emplace_back([&] {
        for (int i = 0; i < 8; ++i) {
          if (!shared->ProcessTextOnly("p", "t")) {
            // Counted in an atomic because the six threads add to it at the same time.
            ++failures;
          }
        }
      });
    }
  }
  // Must come after the senders have finished and before the function ends, as the changer's
  // destructor waits for a loop that only this flag stops.
  done = true;
  EXPECT_EQ(failures, 0);
  std::set<std::string> seen;
  for (const auto& request : server_.requests()) {
    if (request.path == "/api/generate") {
      const std::string model = nlohmann::json::parse(request.body)["model"];
      EXPECT_TRUE(model == first || model == second) << model;
      seen.insert(model);
    }
  }
  // Six threads with eight requests each make 48, so none was lost or sent twice.
  EXPECT_EQ(server_.requestCount("/api/generate"), 48U);
}

} // namespace
