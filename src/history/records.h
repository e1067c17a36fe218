#pragma once

// What the history keeps: conversations made of turns, each turn one request and its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

// How the model's answer ended.
enum class TurnEnd { Done, Length, Stopped, Error };

std::string_view EndName(TurnEnd end);
// Unknown names read as Error: a row from a later version still shows.
TurnEnd EndFromName(std::string_view name);

struct Turn {
  std::int64_t id = 0;
  std::string kind{};  // "capture", "area", "analyze_last", "opened_image" or "question"
  std::string model{}; // as the request named it
  std::string mode{};  // "image" or "text"
  std::int64_t timeMs = 0;
  std::string question{}; // what the user typed; for an image, what was analysed
  std::string prompt{};   // the prompt sent, without the recognised text
  std::string ocrText{};  // the recognised text a text-mode capture sent
  std::string answer{};   // as the model wrote it (the part that arrived, for a stop or error)
  TurnEnd end = TurnEnd::Done;
  bool hasImage = false; // a PNG of the capture is kept beside the database
};

struct ConversationSummary {
  std::int64_t id = 0;
  std::int64_t updatedMs = 0; // the newest turn's time
  std::string model{};        // the newest turn's model
  std::string firstLine{};
};

struct Conversation {
  ConversationSummary summary{};
  std::vector<Turn> turns{}; // oldest first
};

// Where the history lives: the database and the folder of capture images.
struct StorePaths {
  std::string database{};
  std::string captures{};
};

// $HOME/.tarnwhistle/history.sqlite3 and $HOME/.tarnwhistle/captures.
StorePaths DefaultStorePaths();

// The line a conversation is listed under: the first turn's question, or for a capture its
// answer's first line with Markdown heading marks taken off.
std::string FirstLine(const Turn& first);

} // namespace history
