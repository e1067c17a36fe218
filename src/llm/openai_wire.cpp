/*
 * Writes chat requests as JSON text and reads answers, model lists and error bodies with
 * nlohmann/json. The sampling functions choose the token limit and temperature, which the caller
 * passes on to the body builder. On the reading side bad JSON is reported as a value, and members
 * are looked up with a check of their type, so a missing text or finish reason reads as empty or
 * false while a missing list is an error. Nothing is kept between calls.
 */
#include "llm/openai_wire.h"

#include "llm/request_body.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace llm {
namespace {

using nlohmann::json;

// With exceptions turned off, the library returns a discarded value for bad input; an empty body
// ends there too.
std::expected<json, std::string> parse(std::string_view body) {
  json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return std::unexpected("the answer is not JSON: " + QuoteExcerpt(body));
  }
  return document;
}

// Long is four times the standard limit and Unlimited leaves it unset. With a standard of 200 that
// gives 200, 800 and none. The temperature is only a view, so it must point at text that outlives
// the result, as the literals below do.
OpenAISampling sampling(AnswerLength length, int standard, std::string_view temperature) {
  switch (length) {
  case AnswerLength::Long:
    return {standard * 4, temperature};
  case AnswerLength::Unlimited:
    return {std::nullopt, temperature};
  case AnswerLength::Standard:
    break;
  }
  return {standard, temperature};
}

} // namespace

OpenAISampling VisionSampling(AnswerLength length) {
  return sampling(length, 200, "0.7");
}

// Gives 800, 3200 or no limit. These figures repeat the "num_predict" values in request_body.cpp,
// so a change belongs in both places.
OpenAISampling TextSampling(AnswerLength length) {
  return sampling(length, 800, "0.3");
}

std::string BuildOpenAIChatBody(std::string_view model, const std::vector<OpenAIMessage>& messages,
                                bool stream, const OpenAISampling& sampling) {
  // An estimate: the added constants allow for keys and punctuation, but escaping can make a text
  // longer than counted. Falling short costs a reallocation, not a wrong body. A picture of
  // 3,000,000 bytes counts as 4,000,000 + 96.
  std::size_t size = model.size() + 160;
  for (const OpenAIMessage& message : messages) {
    size += message.text.size() + 64;
    for (const EncodedPicture& picture : message.pictures) {
      size += Base64Length(picture.bytes.size()) + 96;
    }
  }
  std::string body;
  // The Base64 text dominates; growing the buffer after it is written would copy it.
  body.reserve(size);
  body += R"({"model":)";
  platform::AppendJsonString(body, model);
  body += R"(,"messages":[)";
  bool first = true;
  for (const OpenAIMessage& message : messages) {
    body += first ? R"({"role":)" : R"(,{"role":)";
    first = false;
    platform::AppendJsonString(body, message.role);
    body += R"(,"content":)";
    if (message.pictures.empty()) {
      platform::AppendJsonString(body, message.text);
    } else {
      body += R"([{"type":"text","text":)";
      platform::AppendJsonString(body, message.text);
      body += '}';
      for (const EncodedPicture& picture : message.pictures) {
        body += R"(,{"type":"image_url","image_url":{"url":"data:)";
        // The MIME type and the Base64 text go in raw because they contain nothing JSON would
        // escape; roles and texts need AppendJsonString.
        body += picture.mimeType;
        body += ";base64,";
        AppendBase64(body, picture.bytes);
        body += R"("}})";
      }
      body += ']';
    }
    body += '}';
  }
  body += ']';
  body += stream ? R"(,"stream":true)" : R"(,"stream":false)";
  if (sampling.maxTokens) {
    body += R"(,"max_tokens":)";
    body += std::to_string(*sampling.maxTokens);
  }
  body += R"(,"temperature":)";
  // Goes in unquoted, so the text has to be a valid JSON number.
  body += sampling.temperature;
  body += R"(,"top_p":0.9})";
  return body;
}

std::expected<GeneratedAnswer, std::string> DecodeOpenAIAnswer(std::string_view body) {
  auto document = parse(body);
  if (!document) {
    return std::unexpected(document.error());
  }
  const auto choices = document->is_object() ? document->find("choices") : document->end();
  // The order matters: for a document that is no object the iterator is only a placeholder, and
  // element 0 may be touched only once the array is known to have one. {"choices":[]} is an error,
  // while {"choices":[{}]} passes as an empty answer.
  if (!document->is_object() || choices == document->end() || !choices->is_array() ||
      choices->empty() || !(*choices)[0].is_object()) {
    return std::unexpected("the answer has no choices: " + QuoteExcerpt(body));
  }
  const json& choice = (*choices)[0];
  GeneratedAnswer answer;
  if (const auto message = choice.find("message");
      message != choice.end() && message->is_object()) {
    if (const auto content = message->find("content");
        content != message->end() && content->is_string()) {
      answer.text = content->get<std::string>();
    }
  }
  const auto reason = choice.find("finish_reason");
  // A missing or null reason counts as not cut short.
  answer.reachedLengthLimit = reason != choice.end() && reason->is_string() && *reason == "length";
  return answer;
}

std::expected<std::vector<std::string>, std::string> DecodeOpenAIModelList(std::string_view body) {
  auto document = parse(body);
  if (!document) {
    return std::unexpected(document.error());
  }
  const auto data = document->is_object() ? document->find("data") : document->end();
  // An empty "data" array is a valid list with no names, not an error.
  if (!document->is_object() || data == document->end() || !data->is_array()) {
    return std::unexpected("the answer is no model list: " + QuoteExcerpt(body));
  }
  std::vector<std::string> names;
  for (const json& entry : *data) {
    // An odd entry is passed over so that it does not cost the rest of the list.
    if (!entry.is_object()) {
      continue;
    }
    // A nameless entry cannot be asked for, so it is not offered.
    if (const auto id = entry.find("id"); id != entry.end() && id->is_string() && !id->empty()) {
      names.push_back(id->get<std::string>());
    }
  }
  return names;
}

std::optional<std::string> OpenAIErrorMessage(std::string_view body) {
  const json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto error = document.find("error");
  // A null "error" matches neither form below and falls through, so a successful answer that
  // carries "error":null is not taken for a failure.
  if (error != document.end()) {
    if (error->is_string()) {
      return error->get<std::string>();
    }
    if (error->is_object()) {
      if (const auto message = error->find("message");
          message != error->end() && message->is_string()) {
        return message->get<std::string>();
      }
      // Without a readable message the whole object is shown as JSON: {"error":{"code":5}} gives
      // {"code":5}.
      return error->dump();
    }
  }
  if (const auto message = document.find("message");
      message != document.end() && message->is_string() &&
      document.value("object", std::string()) == "error") {
    return message->get<std::string>();
  }
  return std::nullopt;
}

} // namespace llm
