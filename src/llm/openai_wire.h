#pragma once

// The OpenAI-compatible chat API's bodies: what is sent and how answers and errors are read.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/png_encoding.h"
#include "llm/request_body.h"
#include "llm/response_decoding.h"

namespace llm {

// One message as this API sends it: the text, and the pictures that go with it as
// "data:<type>;base64," URLs in content parts. Without pictures the content is a plain string.
struct OpenAIMessage {
  std::string role;
  std::string text;
  std::vector<EncodedPicture> pictures{};
};

// The sampling a request asks for: the token limit (none when unset) and the temperature.
struct OpenAISampling {
  std::optional<int> maxTokens;
  std::string_view temperature; // written as it stands: "0.7"
};

// What a picture request and a text request ask for at each answer length, the same limits as
// Ollama's "num_predict".
OpenAISampling VisionSampling(AnswerLength length);
OpenAISampling TextSampling(AnswerLength length);

// POST /chat/completions: members model, messages, stream, max_tokens (when limited),
// temperature, top_p. Sized once, the Base64 written straight into the body.
std::string BuildOpenAIChatBody(std::string_view model, const std::vector<OpenAIMessage>& messages,
                                bool stream, const OpenAISampling& sampling);

// A whole answer: choices[0].message.content (null reads as empty) and whether finish_reason was
// "length". No choices at all is an error.
std::expected<GeneratedAnswer, std::string> DecodeOpenAIAnswer(std::string_view body);

// GET /models: each "id" of "data", in order.
std::expected<std::vector<std::string>, std::string> DecodeOpenAIModelList(std::string_view body);

// The message of an error body in any of the three shapes servers use:
// {"error":{"message":…}}, {"object":"error","message":…} and {"error":"…"}. Unset for anything
// else.
std::optional<std::string> OpenAIErrorMessage(std::string_view body);

} // namespace llm
