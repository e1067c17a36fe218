#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/line_stream.h"

namespace llm {

// Reads a streamed OpenAI-compatible answer (Server-Sent Events: "data: {json}" lines, blank
// lines between events, ":" keep-alive comments, "data: [DONE]" at the end) as its bytes arrive,
// handing on each piece of choices[0].delta.content. After the first problem it ignores
// everything else; the answer so far stays available for showing above the error.
class ChatStreamDecoder : public LineStreamDecoder {
public:
  using LineStreamDecoder::LineStreamDecoder;

  // The error was the server's own (an error event inside the stream), not a broken stream.
  const std::optional<std::string>& ServerError() const { return serverError_; }

private:
  void readLine(std::string_view line) override;
  void readEvent(std::string_view data);

  std::optional<std::string> serverError_;
};

} // namespace llm
