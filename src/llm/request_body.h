#pragma once

#include <string>
#include <string_view>

namespace llm {

// Generation request bodies exactly as the server is sent them: compact JSON, members in the
// order model, prompt, stream, images, options, with "stream" always present: false unless the
// answer is to be streamed.

// The vision request: `image` travels as one standard Base64 string.
std::string BuildVisionRequestBody(std::string_view model, std::string_view prompt,
                                   std::string_view image, bool stream = false);

// The text request: no "images" member.
std::string BuildTextRequestBody(std::string_view model, std::string_view prompt,
                                 bool stream = false);

// "<prompt>\n\nText to analyze:\n<extractedText>".
std::string BuildTextPrompt(std::string_view prompt, std::string_view extractedText);

// Standard Base64 (RFC 4648, padded, no line breaks) of `bytes`.
std::string EncodeBase64(std::string_view bytes);

} // namespace llm
