#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

// A generation answer's text, and whether the model stopped because it reached its token limit
// ("done_reason":"length") rather than because it had finished.
struct GeneratedAnswer {
  std::string text;
  bool reachedLengthLimit = false;

  bool operator==(const GeneratedAnswer&) const = default;
};

// The "response" member of a generation answer, or the "message" content of a chat answer (and
// its "done_reason"). Members that are missing
// or null read as empty; a body that is not JSON, or a member of the wrong type, gives the
// decoder's message.
std::expected<GeneratedAnswer, std::string> DecodeGenerateAnswer(std::string_view body);

// The "name" of each element of "models", in order; entries without a name are left out. No
// "models" member is an empty list.
std::expected<std::vector<std::string>, std::string> DecodeModelList(std::string_view body);

// The `error` member of an error answer's JSON body (`{"error":"..."}`), without trailing line
// breaks; "" when the body is not such an object.
std::string DecodeErrorMessage(std::string_view body);

// How an error message quotes a body or a line it could not use: the first 200 characters, then
// "..." when there was more. Enough to recognise the page; a megabyte of HTML would only stall
// the panel that shows it. Never cuts a UTF-8 character in two.
std::string QuoteExcerpt(std::string_view text);
inline constexpr std::size_t kQuotedCharacters = 200;

} // namespace llm
