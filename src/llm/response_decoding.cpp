#include "llm/response_decoding.h"

#include <nlohmann/json.hpp>

namespace llm {
namespace {

using nlohmann::json;

// nlohmann prefixes its messages with an id such as "[json.exception.parse_error.101] "; users
// see the rest, quoted like a body, since it repeats the token it choked on (an unterminated
// string is the whole rest of the body).
std::string describe(const json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) {
      text.remove_prefix(end + 2);
    }
  }
  return QuoteExcerpt(text);
}

std::expected<json, std::string> parse(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& error) {
    return std::unexpected(describe(error));
  }
}

std::string wrongType(std::string_view member, const json& value, std::string_view wanted) {
  return "cannot decode " + std::string(member) + ": " + value.type_name() + " is not " +
         std::string(wanted);
}

// A member that may be absent or null (both read as empty) or a string.
std::expected<std::string, std::string> optionalString(const json& object, const char* member,
                                                       std::string_view where) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) {
    return std::string();
  }
  if (!it->is_string()) {
    return std::unexpected(wrongType(where, *it, "a string"));
  }
  return it->get<std::string>();
}

} // namespace

std::expected<GeneratedAnswer, std::string> DecodeGenerateAnswer(std::string_view body) {
  auto document = parse(body);
  if (!document) {
    return std::unexpected(document.error());
  }
  if (document->is_null()) {
    return GeneratedAnswer{};
  }
  if (!document->is_object()) {
    return std::unexpected(wrongType("answer", *document, "an object"));
  }
  if (const auto done = document->find("done");
      done != document->end() && !done->is_null() && !done->is_boolean()) {
    return std::unexpected(wrongType("\"done\"", *done, "a boolean"));
  }
  // /api/chat puts the text in an assistant message; /api/generate has no "message" member.
  const auto message = document->find("message");
  const bool chat = message != document->end() && !message->is_null();
  if (chat && !message->is_object()) {
    return std::unexpected(wrongType("\"message\"", *message, "an object"));
  }
  auto text = chat ? optionalString(*message, "content", "\"message.content\"")
                   : optionalString(*document, "response", "\"response\"");
  if (!text) {
    return std::unexpected(text.error());
  }
  // An unknown or malformed reason is no reason to refuse the answer it came with.
  const auto reason = document->find("done_reason");
  const bool cut = reason != document->end() && reason->is_string() && *reason == "length";
  return GeneratedAnswer{std::move(*text), cut};
}

std::expected<std::vector<std::string>, std::string> DecodeModelList(std::string_view body) {
  auto document = parse(body);
  if (!document) {
    return std::unexpected(document.error());
  }
  std::vector<std::string> names;
  if (document->is_null()) {
    return names;
  }
  if (!document->is_object()) {
    return std::unexpected(wrongType("model list", *document, "an object"));
  }
  const auto models = document->find("models");
  if (models == document->end() || models->is_null()) {
    return names;
  }
  if (!models->is_array()) {
    return std::unexpected(wrongType("\"models\"", *models, "an array"));
  }
  names.reserve(models->size());
  for (const auto& model : *models) {
    if (model.is_null()) {
      continue;
    }
    if (!model.is_object()) {
      return std::unexpected(wrongType("model entry", model, "an object"));
    }
    auto name = optionalString(model, "name", "model \"name\"");
    if (!name) {
      return std::unexpected(name.error());
    }
    // A nameless entry cannot be asked for, so it is not offered.
    if (!name->empty()) {
      names.push_back(std::move(*name));
    }
  }
  return names;
}

std::string DecodeErrorMessage(std::string_view body) {
  const json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return {};
  }
  const auto error = document.find("error");
  if (error == document.end() || !error->is_string()) {
    return {};
  }
  std::string message = error->get<std::string>();
  // Runner errors are passed on with the runner's own line break at the end.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

std::string QuoteExcerpt(std::string_view text) {
  std::size_t end = 0;
  std::size_t characters = 0;
  while (end < text.size() && characters < kQuotedCharacters) {
    ++end;
    // Continuation bytes (10xxxxxx) belong to the character already counted.
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;
    }
    ++characters;
  }
  return std::string(text.substr(0, end)) + (end < text.size() ? "..." : "");
}

} // namespace llm
