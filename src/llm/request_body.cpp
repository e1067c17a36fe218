/*
 * Assembles Ollama-style request bodies as JSON text and supplies the Base64 and prompt helpers
 * that the OpenAI-compatible client shares. The vision and text builders start from a common head
 * and append an options object chosen by answer length; the chat builder writes a message list and
 * may raise the context size inside that object. The option texts, ChatContextTokens and
 * ChatAnswerTokens state the same numbers separately and have to be kept in step.
 */
#include "llm/request_body.h"

#include "platform/json_text.h"

#include <cstdint>
#include <string>

namespace llm {
namespace {

// Option values per request kind and answer length, keys in alphabetical order. Written as
// literal text so the integers stay integers and the fractions read exactly as the server
// expects them.
constexpr std::string_view visionOptions(AnswerLength length) {
  // Unlimited leaves "num_predict" out altogether. Standard leaves the switch and shares the final
  // return, which also catches a value outside the enumeration.
  switch (length) {
  case AnswerLength::Long:
    return R"({"num_ctx":2048,"num_predict":800,"temperature":0.7,"top_p":0.9})";
  case AnswerLength::Unlimited:
    return R"({"num_ctx":2048,"temperature":0.7,"top_p":0.9})";
  case AnswerLength::Standard:
    break;
  }
  return R"({"num_ctx":2048,"num_predict":200,"temperature":0.7,"top_p":0.9})";
}

// BuildChatRequestBody searches these texts for "num_ctx":4096 exactly as spelled here, so each
// variant must keep that member, without spaces.
constexpr std::string_view textOptions(AnswerLength length) {
  switch (length) {
  case AnswerLength::Long:
    return R"({"num_ctx":4096,"num_predict":3200,"temperature":0.3,"top_p":0.9})";
  case AnswerLength::Unlimited:
    return R"({"num_ctx":4096,"temperature":0.3,"top_p":0.9})";
  case AnswerLength::Standard:
    break;
  }
  return R"({"num_ctx":4096,"num_predict":800,"temperature":0.3,"top_p":0.9})";
}

// Rounds up to whole groups of three, four characters each: 0 bytes give 0, 1 to 3 give 4, and 4
// give 8.
constexpr std::size_t encodedLength(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Writes the Base64 text of `bytes` (encodedLength(bytes.size()) characters) to `out`. Images
// are megabytes, so whole groups of three bytes go through without a branch.
void encodeInto(char* out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Read as unsigned, because a negative char would spill its sign bits into the neighbouring
  // bytes of the group.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  // The part that divides evenly by three: for 8 bytes it is 6, which leaves 2 for the padded
  // tail.
  const std::size_t whole = bytes.size() / 3 * 3;
  std::size_t i = 0;
  for (; i < whole; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 4D 61 6E (hex), giving 19,
    // 22, 5 and 46, or "TWFu".
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | std::uint32_t{in[i + 2]};
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  // One byte left over gives two characters and "==", two give three characters and "=". The
  // second byte is read only when it exists.
  if (const std::size_t rest = bytes.size() - whole; rest > 0) {
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    *out++ = '=';
  }
}

// Leaves the JSON object open; the caller appends the remaining members and the closing brace.
void appendHead(std::string& body, std::string_view model, std::string_view prompt, bool stream) {
  body += R"({"model":)";
  platform::AppendJsonString(body, model);
  body += R"(,"prompt":)";
  platform::AppendJsonString(body, prompt);
  body += stream ? R"(,"stream":true)" : R"(,"stream":false)";
}

} // namespace

std::size_t Base64Length(std::size_t bytes) {
  return encodedLength(bytes);
}

// Encodes straight into the string's tail, with no temporary copy, and keeps the text before it.
// If the caller has reserved enough, the buffer does not move. `bytes` must not point into `out`,
// whose storage may be replaced while growing.
void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  const std::size_t length = encodedLength(bytes.size());
  out.resize_and_overwrite(start + length, [&](char* buffer, std::size_t) {
    encodeInto(buffer + start, bytes);
    return start + length;
  });
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  const std::size_t length = encodedLength(bytes.size());
  text.resize_and_overwrite(length, [&](char* buffer, std::size_t) {
    encodeInto(buffer, bytes);
    return length;
  });
  return text;
}

std::string BuildVisionRequestBody(std::string_view model, std::string_view prompt,
                                   std::string_view image, bool stream, AnswerLength length) {
  const std::string_view options = visionOptions(length);
  // The quotes around the Base64 text belong to these two pieces, so the image is written between
  // them with nothing added.
  constexpr std::string_view kImagesOpen = R"(,"images":[")";
  constexpr std::string_view kImagesClose = R"("],"options":)";
  const std::size_t imageLength = encodedLength(image.size());

  std::string body;
  appendHead(body, model, prompt, stream);
  // Sized once: the Base64 text dominates, and growing the buffer after it is written would
  // copy it.
  body.reserve(body.size() + kImagesOpen.size() + imageLength + kImagesClose.size() +
               options.size() + 1);
  body += kImagesOpen;
  const std::size_t start = body.size();
  body.resize_and_overwrite(start + imageLength, [&](char* buffer, std::size_t) {
    encodeInto(buffer + start, image);
    return start + imageLength;
  });
  body += kImagesClose;
  body += options;
  body += '}';
  return body;
}

std::string BuildTextRequestBody(std::string_view model, std::string_view prompt, bool stream,
                                 AnswerLength length) {
  std::string body;
  // The 128 allows for the keys and the options text. Escaping may need more, and the string then
  // simply grows.
  body.reserve(model.size() + prompt.size() + 128);
  appendHead(body, model, prompt, stream);
  body += R"(,"options":)";
  body += textOptions(length);
  body += '}';
  return body;
}

// Roles and contents are escaped, and "images" is written only for messages that have some. The
// text options apply to the whole conversation, whether or not it contains pictures.
std::string BuildChatRequestBody(std::string_view model,
                                 const std::vector<ConversationMessage>& messages, bool stream,
                                 AnswerLength length, int contextTokens) {
  std::string body = R"({"model":)";
  platform::AppendJsonString(body, model);
  body += R"(,"messages":[)";
  bool first = true;
  for (const ConversationMessage& message : messages) {
    body += first ? R"({"role":)" : R"(,{"role":)";
    first = false;
    platform::AppendJsonString(body, message.role);
    body += R"(,"content":)";
    platform::AppendJsonString(body, message.content);
    if (!message.images.empty()) {
      body += R"(,"images":[)";
      for (std::size_t i = 0; i < message.images.size(); ++i) {
        body += i == 0 ? "\"" : ",\"";
        body += EncodeBase64(message.images[i]);
        body += '"';
      }
      body += ']';
    }
    body += '}';
  }
  body += ']';
  body += stream ? R"(,"stream":true)" : R"(,"stream":false)";
  body += R"(,"options":)";
  std::string options(textOptions(length));
  // Only a larger context replaces the usual one: 0 or 4096 changes nothing, while 8192 turns
  // "num_ctx":4096 into "num_ctx":8192. The search has to succeed, since replace throws when given
  // the not-found position.
  if (contextTokens > ChatContextTokens()) {
    constexpr std::string_view kUsualContext = R"("num_ctx":4096)";
    options.replace(options.find(kUsualContext), kUsualContext.size(),
                    R"("num_ctx":)" + std::to_string(contextTokens));
  }
  body += options;
  body += '}';
  return body;
}

// Must equal the "num_ctx" in textOptions, because the chat builder compares against this value
// and then replaces that text.
int ChatContextTokens() {
  return 4096;
}

// Standard and Long repeat the "num_predict" values of textOptions, so that room set aside for an
// answer matches what the request allows.
int ChatAnswerTokens(AnswerLength length) {
  switch (length) {
  case AnswerLength::Long:
    return 3200;
  case AnswerLength::Unlimited:
    // No limit is sent; a quarter of the context is kept free for the answer all the same.
    return 1024;
  case AnswerLength::Standard:
    break;
  }
  return 800;
}

// The heading is added even when the extracted text is empty. The 20 spare bytes cover its 19
// characters, so the string is allocated once.
std::string BuildTextPrompt(std::string_view prompt, std::string_view extractedText) {
  std::string full;
  full.reserve(prompt.size() + extractedText.size() + 20);
  full += prompt;
  full += "\n\nText to analyze:\n";
  full += extractedText;
  return full;
}

} // namespace llm
