/*
 * Decodes a model's details and builds the request that asks for them. A body that does not parse
 * or is not an object is an error. Past that, the two members are read independently, so one that
 * is missing or mistyped leaves its own field unset or empty and the other intact.
 */
#include "llm/model_info.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/json_text.h"

namespace llm {

std::expected<ModelInfo, std::string> DecodeModelInfo(std::string_view body) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("cannot decode model details: ") + error.what());
  }
  if (!document.is_object()) {
    return std::unexpected(std::string("cannot decode model details: not a JSON object"));
  }
  ModelInfo info;
  if (const auto found = document.find("model_info");
      found != document.end() && found->is_object()) {
    // The key names the architecture ("llama.context_length", "qwen2.context_length"); the
    // general.* keys never carry it.
    for (const auto& [key, value] : found->items()) {
      constexpr std::string_view kSuffix = ".context_length";
      // A zero, negative or fractional length is passed over, and the search goes on to the next
      // key.
      if (key.ends_with(kSuffix) && !key.starts_with("general.") && value.is_number_unsigned() &&
          value.get<std::uint64_t>() > 0) {
        const auto tokens = value.get<std::uint64_t>();
        // Clamped while still 64 bits wide: with a 32-bit int, 3000000000 becomes 2147483647
        // instead of turning negative.
        info.contextLength =
            static_cast<int>(std::min<std::uint64_t>(tokens, std::numeric_limits<int>::max()));
        break;
      }
    }
  }
  if (const auto found = document.find("capabilities");
      found != document.end() && found->is_array()) {
    for (const auto& capability : *found) {
      if (capability.is_string()) {
        info.capabilities.push_back(capability.get<std::string>());
      }
    }
  }
  return info;
}

std::string BuildShowRequestBody(std::string_view model) {
  std::string body = R"({"model":)";
  platform::AppendJsonString(body, model);
  body += '}';
  return body;
}

} // namespace llm
