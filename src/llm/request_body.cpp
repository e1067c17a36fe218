#include "llm/request_body.h"

#include "platform/json_text.h"

#include <openssl/evp.h>

#include <algorithm>

namespace llm {
namespace {

// Option values per request kind, keys in alphabetical order. Written as literal text so the
// integers stay integers and the fractions read exactly as the server expects them.
constexpr std::string_view kVisionOptions =
    R"({"num_ctx":2048,"num_predict":200,"temperature":0.7,"top_p":0.9})";
constexpr std::string_view kTextOptions =
    R"({"num_ctx":4096,"num_predict":800,"temperature":0.3,"top_p":0.9})";

constexpr std::size_t encodedLength(std::size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

// Encodes `bytes` into `out`, which has room for encodedLength(bytes.size()) characters plus
// the terminating NUL that EVP_EncodeBlock always writes. Chunked because EVP_EncodeBlock counts
// in int.
void encodeInto(char* out, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{3} << 20; // a multiple of 3, so no inner padding
  auto* source = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* target = reinterpret_cast<unsigned char*>(out);
  std::size_t done = 0;
  do {
    const std::size_t length = std::min(kChunk, bytes.size() - done);
    const int written = EVP_EncodeBlock(target, source + done, static_cast<int>(length));
    target += written;
    done += length;
  } while (done < bytes.size());
}

void appendHead(std::string& body, std::string_view model, std::string_view prompt, bool stream) {
  body += R"({"model":)";
  platform::AppendJsonString(body, model);
  body += R"(,"prompt":)";
  platform::AppendJsonString(body, prompt);
  body += stream ? R"(,"stream":true)" : R"(,"stream":false)";
}

} // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  const std::size_t length = encodedLength(bytes.size());
  // One byte more than the text for the NUL EVP_EncodeBlock appends.
  text.resize_and_overwrite(length + 1, [&](char* buffer, std::size_t) {
    encodeInto(buffer, bytes);
    return length;
  });
  return text;
}

std::string BuildVisionRequestBody(std::string_view model, std::string_view prompt,
                                   std::string_view image, bool stream) {
  constexpr std::string_view kImagesOpen = R"(,"images":[")";
  constexpr std::string_view kImagesClose = R"("],"options":)";
  const std::size_t imageLength = encodedLength(image.size());

  std::string body;
  appendHead(body, model, prompt, stream);
  // Sized once: the Base64 text dominates, and growing the buffer after it is written would
  // copy it.
  body.reserve(body.size() + kImagesOpen.size() + imageLength + 1 + kImagesClose.size() +
               kVisionOptions.size() + 1);
  body += kImagesOpen;
  const std::size_t start = body.size();
  body.resize_and_overwrite(start + imageLength + 1, [&](char* buffer, std::size_t) {
    encodeInto(buffer + start, image);
    return start + imageLength;
  });
  body += kImagesClose;
  body += kVisionOptions;
  body += '}';
  return body;
}

std::string BuildTextRequestBody(std::string_view model, std::string_view prompt, bool stream) {
  std::string body;
  body.reserve(model.size() + prompt.size() + 128);
  appendHead(body, model, prompt, stream);
  body += R"(,"options":)";
  body += kTextOptions;
  body += '}';
  return body;
}

std::string BuildTextPrompt(std::string_view prompt, std::string_view extractedText) {
  std::string full;
  full.reserve(prompt.size() + extractedText.size() + 20);
  full += prompt;
  full += "\n\nText to analyze:\n";
  full += extractedText;
  return full;
}

} // namespace llm
