#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace llm {

// What the server tells about one installed model (POST /api/show): how many tokens its context
// holds and what it can do ("completion", "vision", ...). Older servers leave either out.
struct ModelInfo {
  std::optional<int> contextLength; // model_info's "<architecture>.context_length"
  std::vector<std::string> capabilities;

  bool operator==(const ModelInfo&) const = default;
};

// The /api/show answer read leniently: members of the wrong type are ignored, a body that is not
// a JSON object is the decoder's message.
std::expected<ModelInfo, std::string> DecodeModelInfo(std::string_view body);

// The /api/show request for `model`.
std::string BuildShowRequestBody(std::string_view model);

} // namespace llm
