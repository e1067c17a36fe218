#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

// The "response" member of a generation answer. Members that are missing or null read as
// empty; a body that is not JSON, or a member of the wrong type, gives the decoder's message.
std::expected<std::string, std::string> DecodeGenerateAnswer(std::string_view body);

// The "name" of each element of "models", in order; entries without a name are left out. No
// "models" member is an empty list.
std::expected<std::vector<std::string>, std::string> DecodeModelList(std::string_view body);

} // namespace llm
