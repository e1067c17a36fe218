#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace llm {

// Reads a streamed OpenAI-compatible answer (Server-Sent Events: "data: {json}" lines, blank
// lines between events, ":" keep-alive comments, "data: [DONE]" at the end) as its bytes arrive,
// handing on each piece of choices[0].delta.content. After the first problem it ignores
// everything else; the answer so far stays available for showing above the error.
class ChatStreamDecoder {
public:
  using PieceHandler = std::function<void(std::string_view piece)>;

  // `maxAnswerBytes` bounds the answer; a single line may be 64 KiB longer (its JSON).
  ChatStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece);

  // Consumes the next bytes; false once the stream has failed (see Error()).
  bool Feed(std::string_view bytes);
  // The body has ended: a last line without its newline is read, and a stream that never sent
  // [DONE] fails.
  bool Finish();

  bool Done() const { return done_; }
  const std::string& Answer() const { return answer_; }
  // A choice ended with finish_reason "length": the model stopped at its token limit.
  bool ReachedLengthLimit() const { return reachedLengthLimit_; }
  const std::optional<std::string>& Error() const { return error_; }
  // The error was the server's own (an error event inside the stream), not a broken stream.
  const std::optional<std::string>& ServerError() const { return serverError_; }

private:
  void readLine(std::string_view line);
  void readEvent(std::string_view data);
  void fail(std::string message);

  std::size_t maxAnswerBytes_;
  PieceHandler onPiece_;
  std::string pending_; // the unfinished line
  std::string answer_;
  bool done_ = false;
  bool reachedLengthLimit_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> serverError_;
};

} // namespace llm
