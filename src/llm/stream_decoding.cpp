#include "llm/stream_decoding.h"

#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace llm {
namespace {

using nlohmann::json;

} // namespace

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
  if (!takePiece(text)) {
    return;
  }
  if (object.is_object()) {
    const auto done = object.find("done");
    done_ = done != object.end() && done->is_boolean() && done->get<bool>();
    reachedLengthLimit_ = done_ && piece->reachedLengthLimit;
  }
}

} // namespace llm
