#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// One message of a conversation: "user" or "assistant", its text, and the images (raw bytes) a
// user message shows.
struct ConversationMessage {
  std::string role;
  std::string content;
  std::vector<std::string> images{};
};

// The /api/chat request: members model, messages, stream, options; a message's "images" only
// when it has some. The options are the text request's: a conversation needs its larger context,
// and a larger "num_ctx" still when `contextTokens` asks for more than ChatContextTokens().
std::string BuildChatRequestBody(std::string_view model,
                                 const std::vector<ConversationMessage>& messages,
                                 bool stream = false, AnswerLength length = AnswerLength::Standard,
                                 int contextTokens = 0);

// The context (in tokens) a chat request asks for unless told otherwise, and the answer room it
// keeps, for fitting a conversation.
int ChatContextTokens();
int ChatAnswerTokens(AnswerLength length);

// "<prompt>\n\nText to analyze:\n<extractedText>".
std::string BuildTextPrompt(std::string_view prompt, std::string_view extractedText);

// Standard Base64 (RFC 4648, padded, no line breaks) of `bytes`.
std::string EncodeBase64(std::string_view bytes);
// The same appended to `out`, and its length: request bodies are sized before they are written.
void AppendBase64(std::string& out, std::string_view bytes);
std::size_t Base64Length(std::size_t bytes);

} // namespace llm
