#pragma once

#include <string_view>

#include "llm/line_stream.h"

namespace llm {

// Reads a streamed generation answer (one JSON object per line) as its bytes arrive, handing on
// each "response" piece. After the first problem it ignores everything else; the answer so far
// stays available for showing above the error.
class GenerateStreamDecoder : public LineStreamDecoder {
public:
  using LineStreamDecoder::LineStreamDecoder;

private:
  void readLine(std::string_view line) override;
};

} // namespace llm
