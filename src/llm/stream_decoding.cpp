#include "llm/stream_decoding.h"

#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace llm {
namespace {

using nlohmann::json;

constexpr std::size_t kLineOverhead = std::size_t{64} << 10;

} // namespace

GenerateStreamDecoder::GenerateStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece)
    : maxAnswerBytes_(maxAnswerBytes), onPiece_(std::move(onPiece)) {}

void GenerateStreamDecoder::fail(std::string message) {
  if (!error_) {
    error_ = std::move(message);
  }
}

bool GenerateStreamDecoder::Feed(std::string_view bytes) {
  while (!error_ && !done_ && !bytes.empty()) {
    const auto newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    // A line carries its piece plus the JSON around it, escapes included.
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

bool GenerateStreamDecoder::Finish() {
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

void GenerateStreamDecoder::readLine(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
    return;
  }
  const json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (object.is_object()) {
    if (const auto error = object.find("error"); error != object.end() && !error->is_null()) {
      // Quoted like any other server text: a runaway line may be tens of megabytes.
      fail("Ollama API error: " +
           QuoteExcerpt(error->is_string() ? error->get_ref<const std::string&>() : error->dump()));
      return;
    }
  }
  // The same rules as an answer sent whole, so both modes accept and refuse alike.
  auto piece = DecodeGenerateAnswer(line);
  if (!piece) {
    fail("failed to decode streamed answer: " + piece.error() + " (line: " + QuoteExcerpt(line) +
         ")");
    return;
  }
  const std::string& text = piece->text;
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
  if (object.is_object()) {
    const auto done = object.find("done");
    done_ = done != object.end() && done->is_boolean() && done->get<bool>();
    reachedLengthLimit_ = done_ && piece->reachedLengthLimit;
  }
}

} // namespace llm
