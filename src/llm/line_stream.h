#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace llm {

// Why a stream that stopped without saying it was done failed.
inline constexpr std::string_view kUnfinishedStream =
    "the answer ended before the server finished it";

// What every streamed answer shares, whatever its wire format: the bytes cut into lines as they
// arrive, a bound on the answer (and on one line), the pieces handed on in order, and the first
// problem kept while everything after it is ignored; the answer so far stays available for
// showing above the error. A format reads its own lines.
class LineStreamDecoder {
public:
  using PieceHandler = std::function<void(std::string_view piece)>;

  // `maxAnswerBytes` bounds the answer; a single line may be 64 KiB longer (its JSON).
  LineStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece);
  virtual ~LineStreamDecoder() = default;
  LineStreamDecoder(const LineStreamDecoder&) = delete;
  LineStreamDecoder& operator=(const LineStreamDecoder&) = delete;

  // Consumes the next bytes; false once the stream has failed (see Error()).
  bool Feed(std::string_view bytes);
  // The body has ended: a last line without its newline is read, and a stream that never said
  // it was done fails.
  bool Finish();

  bool Done() const { return done_; }
  const std::string& Answer() const { return answer_; }
  // The model stopped at its token limit.
  bool ReachedLengthLimit() const { return reachedLengthLimit_; }
  const std::optional<std::string>& Error() const { return error_; }

protected:
  virtual void readLine(std::string_view line) = 0;
  void fail(std::string message);
  // Adds `text` to the answer and hands it on; false (and failed) past the bound.
  bool takePiece(std::string_view text);

  bool done_ = false;
  bool reachedLengthLimit_ = false;

private:
  std::size_t maxAnswerBytes_;
  PieceHandler onPiece_;
  std::string pending_; // the unfinished line
  std::string answer_;
  std::optional<std::string> error_;
};

} // namespace llm
