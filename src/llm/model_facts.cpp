/*
 * Works out from a server's JSON answer or error text whether a model takes images. The two
 * decoders share a parse that does not throw and check each member's type before reading it. An
 * unset result means the body did not say, which callers must keep apart from false.
 */
#include "llm/model_facts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace llm {
namespace {

using nlohmann::json;

json parsed(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // callers' is_object() check covers bad JSON too.
  return json::parse(body, nullptr, /*allow_exceptions=*/false);
}

} // namespace

std::optional<bool> DecodeLlamaCppVision(std::string_view body) {
  const json document = parsed(body);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto modalities = document.find("modalities");
  if (modalities == document.end() || !modalities->is_object()) {
    return std::nullopt;
  }
  const auto vision = modalities->find("vision");
  if (vision == modalities->end() || !vision->is_boolean()) {
    return std::nullopt;
  }
  return vision->get<bool>();
}

std::optional<bool> DecodeLmStudioVision(std::string_view body, std::string_view model) {
  const json document = parsed(body);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto data = document.find("data");
  if (data == document.end() || !data->is_array()) {
    return std::nullopt;
  }
  for (const json& entry : *data) {
    if (!entry.is_object()) {
      continue;
    }
    const auto id = entry.find("id");
    const auto type = entry.find("type");
    if (id != entry.end() && id->is_string() && id->get_ref<const std::string&>() == model &&
        type != entry.end() && type->is_string()) {
      // Another type is a definite no: "llm" gives false, not unset. An entry with the right id
      // but no string type never gets here, and the search goes on.
      return type->get_ref<const std::string&>() == "vlm";
    }
  }
  return std::nullopt;
}

bool SaysModelCannotSeeImages(std::string_view message) {
  static constexpr std::array<std::string_view, 4> kSayings = {
      "image input is not supported",       // llama.cpp without its mmproj
      "does not support images",            // LM Studio
      "is not a multimodal model",          // vLLM
      "At most 0 image(s) may be provided", // older vLLM
  };
  // The match is case-sensitive and may lie anywhere in the message, so text around the saying
  // does no harm.
  return std::ranges::any_of(kSayings, [message](std::string_view saying) {
    return message.find(saying) != std::string_view::npos;
  });
}

} // namespace llm
