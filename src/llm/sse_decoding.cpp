#include "llm/sse_decoding.h"

#include "llm/openai_wire.h"
#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace llm {
namespace {

using nlohmann::json;

constexpr std::size_t kLineOverhead = std::size_t{64} << 10;

} // namespace

ChatStreamDecoder::ChatStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece)
    : maxAnswerBytes_(maxAnswerBytes), onPiece_(std::move(onPiece)) {}

void ChatStreamDecoder::fail(std::string message) {
  if (!error_) {
    error_ = std::move(message);
  }
}

bool ChatStreamDecoder::Feed(std::string_view bytes) {
  while (!error_ && !done_ && !bytes.empty()) {
    const auto newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    if (pending_.size() + part.size() > maxAnswerBytes_ + kLineOverhead) {
      fail("streamed line larger than " + std::to_string(maxAnswerBytes_ + kLineOverhead) +
           " bytes");
      break;
    }
    if (newline == std::string_view::npos) {
      pending_.append(part);
      break;
    }
    if (pending_.empty()) {
      readLine(part);
    } else {
      pending_.append(part);
      readLine(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(newline + 1);
  }
  return !error_;
}

bool ChatStreamDecoder::Finish() {
  if (!error_ && !done_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    readLine(last);
  }
  if (!error_ && !done_) {
    fail("the answer ended before the server finished it");
  }
  return !error_;
}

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
      if (answer_.size() + text.size() > maxAnswerBytes_) {
        fail("answer larger than " + std::to_string(maxAnswerBytes_) + " bytes");
        return;
      }
      if (!text.empty()) {
        answer_ += text;
        if (onPiece_) {
          onPiece_(text);
        }
      }
    }
  }
  if (const auto reason = choice.find("finish_reason");
      reason != choice.end() && reason->is_string() && *reason == "length") {
    reachedLengthLimit_ = true;
  }
}

} // namespace llm
