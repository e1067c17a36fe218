#include "llm/sse_decoding.h"

#include "llm/openai_wire.h"
#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace llm {
namespace {

using nlohmann::json;

} // namespace

void ChatStreamDecoder::readLine(std::string_view line) {
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  // Blank lines end events and ":" lines are keep-alive comments; "event:", "id:" and "retry:"
  // say nothing this client needs.
  if (line.starts_with("data:")) {
    line.remove_prefix(5);
    if (line.starts_with(' ')) {
      line.remove_prefix(1);
    }
    readEvent(line);
  } else if (line.starts_with("error:")) {
    // Older llama.cpp builds wrote the error on a line of its own kind.
    line.remove_prefix(6);
    const auto message = OpenAIErrorMessage(line);
    serverError_ = message.value_or(QuoteExcerpt(line));
    fail(*serverError_);
  }
}

void ChatStreamDecoder::readEvent(std::string_view data) {
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  const json event = json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) {
    fail("failed to decode streamed answer (line: " + QuoteExcerpt(data) + ")");
    return;
  }
  if (const auto error = event.find("error"); error != event.end() && !error->is_null()) {
    serverError_ = OpenAIErrorMessage(data).value_or(error->dump());
    fail(*serverError_);
    return;
  }
  // Usage chunks carry an empty "choices" (or none).
  const auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty() ||
      !(*choices)[0].is_object()) {
    return;
  }
  const json& choice = (*choices)[0];
  if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
    if (const auto content = delta->find("content");
        content != delta->end() && content->is_string()) {
      const auto& text = content->get_ref<const std::string&>();
      if (!takePiece(text)) {
        return;
      }
    }
  }
  if (const auto reason = choice.find("finish_reason");
      reason != choice.end() && reason->is_string() && *reason == "length") {
    reachedLengthLimit_ = true;
  }
}

} // namespace llm
