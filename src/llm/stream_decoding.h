#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace llm {

// Reads a streamed generation answer (one JSON object per line) as its bytes arrive, handing on
// each "response" piece. After the first problem it ignores everything else; the answer so far
// stays available for showing above the error.
class GenerateStreamDecoder {
public:
  using PieceHandler = std::function<void(std::string_view piece)>;

  // `maxAnswerBytes` bounds the answer; a single line may be 64 KiB longer (its JSON).
  GenerateStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece);

  // Consumes the next bytes; false once the stream has failed (see Error()).
  bool Feed(std::string_view bytes);
  // The body has ended: a last line without its newline is read, and a stream that never said
  // it was done fails.
  bool Finish();

  bool Done() const { return done_; }
  const std::string& Answer() const { return answer_; }
  // The final line said the model stopped at its token limit.
  bool ReachedLengthLimit() const { return reachedLengthLimit_; }
  const std::optional<std::string>& Error() const { return error_; }

private:
  void readLine(std::string_view line);
  void fail(std::string message);

  std::size_t maxAnswerBytes_;
  PieceHandler onPiece_;
  std::string pending_; // the unfinished line
  std::string answer_;
  bool done_ = false;
  bool reachedLengthLimit_ = false;
  std::optional<std::string> error_;
};

} // namespace llm
