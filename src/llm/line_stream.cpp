/*
 * Cuts arriving bytes into lines and gives them to the format's readLine, which reports back
 * through takePiece, fail and done_. Feed keeps an unfinished line in pending_ between calls, and
 * Finish reads what is left there once the body has ended. An error or done_ stops the loop, so
 * bytes after either are dropped.
 */
#include "llm/line_stream.h"

#include <utility>

namespace llm {
namespace {

// A line carries its piece plus the JSON around it, escapes included.
constexpr std::size_t kLineOverhead = std::size_t{64} << 10;

} // namespace

LineStreamDecoder::LineStreamDecoder(std::size_t maxAnswerBytes, PieceHandler onPiece)
    : maxAnswerBytes_(maxAnswerBytes), onPiece_(std::move(onPiece)) {}

void LineStreamDecoder::fail(std::string message) {
  if (!error_) {
    error_ = std::move(message);
  }
}

bool LineStreamDecoder::takePiece(std::string_view text) {
  // A piece that would pass the bound is refused whole: with a bound of 10 and 8 bytes held, 3
  // more fail and the answer stays at 8.
  if (answer_.size() + text.size() > maxAnswerBytes_) {
    fail("answer larger than " + std::to_string(maxAnswerBytes_) + " bytes");
    return false;
  }
  if (!text.empty()) {
    answer_ += text;
    if (onPiece_) {
      onPiece_(text);
    }
  }
  return true;
}

bool LineStreamDecoder::Feed(std::string_view bytes) {
  while (!error_ && !done_ && !bytes.empty()) {
    const auto newline = bytes.find('\n');
    const std::string_view part = bytes.substr(0, newline);
    // Checked before the append, so pending_ cannot outgrow the bound however long the newline
    // takes to come.
    if (pending_.size() + part.size() > maxAnswerBytes_ + kLineOverhead) {
      fail("streamed line larger than " + std::to_string(maxAnswerBytes_ + kLineOverhead) +
           " bytes");
      break;
    }
    if (newline == std::string_view::npos) {
      pending_.append(part);
      break;
    }
    // A line that lies whole within this chunk is read in place, without a copy.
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

bool LineStreamDecoder::Finish() {
  if (!error_ && !done_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    readLine(last);
  }
  if (!error_ && !done_) {
    fail(std::string(kUnfinishedStream));
  }
  return !error_;
}

} // namespace llm
