#pragma once

#include <string>
#include <string_view>

namespace llm {

// How many tokens an answer may take ("num_predict"): Standard keeps a screenshot's answer short
// (200) and a text's thorough (800); Long allows four times as many; Unlimited sends no limit,
// so the model stops when it is done or its context is full.
enum class AnswerLength { Standard, Long, Unlimited };

// Generation request bodies exactly as the server is sent them: compact JSON, members in the
// order model, prompt, stream, images, options, with "stream" always present: false unless the
// answer is to be streamed.

// The vision request: `image` travels as one standard Base64 string.
std::string BuildVisionRequestBody(std::string_view model, std::string_view prompt,
                                   std::string_view image, bool stream = false,
                                   AnswerLength length = AnswerLength::Standard);

// The text request: no "images" member.
std::string BuildTextRequestBody(std::string_view model, std::string_view prompt,
                                 bool stream = false, AnswerLength length = AnswerLength::Standard);

// "<prompt>\n\nText to analyze:\n<extractedText>".
std::string BuildTextPrompt(std::string_view prompt, std::string_view extractedText);

// Standard Base64 (RFC 4648, padded, no line breaks) of `bytes`.
std::string EncodeBase64(std::string_view bytes);

} // namespace llm
