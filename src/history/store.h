#pragma once

// The history database. One Store is one SQLite connection: create it, use it and destroy it on
// the same thread (HistoryThread does). SQLite's own file locks keep another process that opens
// the file, a backup tool say, from corrupting it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/records.h"

namespace history {

struct RecordedTurn {
  std::int64_t conversationId = 0;
  std::int64_t turnId = 0;
};

class Store {
public:
  // Opens (or creates) the database, 0600, in WAL mode with foreign keys on, and brings its
  // layout up to date. A file that is not a database, cannot be written, comes from a newer
  // layout or cannot be prepared is left exactly as it is; the error is one line saying why
  // history is off.
  static std::expected<std::unique_ptr<Store>, std::string> Open(const StorePaths& paths);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds a turn to conversation `conversationId`, or to a new one when it is 0. `png` (may be
  // empty) is kept as the turn's capture image, 0600; the turn row is committed only once the
  // image is in place.
  std::expected<RecordedTurn, std::string> AddTurn(std::int64_t conversationId, const Turn& turn,
                                                   std::string_view png = {});

  // Newest first. An empty search lists every conversation; otherwise each word must occur in a
  // question or an answer of the conversation (as a word or the start of one).
  std::expected<std::vector<ConversationSummary>, std::string> Find(std::string_view search,
                                                                    int limit);
  std::expected<Conversation, std::string> Load(std::int64_t conversationId);
  // Deleted questions, answers and recognised text leave no bytes behind in the database file
  // or its write-ahead log, the full-text index included. The error is set when the rows are
  // gone but the file could not be rid of their text yet.
  std::optional<std::string> Delete(std::int64_t conversationId);
  // Every conversation and image, then the file is compacted, as bare of their text as Delete
  // leaves it.
  std::optional<std::string> Clear();

  std::string ImagePath(std::int64_t turnId) const;
  // "ok" for a sound file.
  std::string IntegrityCheck();

private:
  Store(StorePaths paths, std::string connection);
  std::vector<std::int64_t> imageTurns(std::int64_t conversationId);
  void removeImages(const std::vector<std::int64_t>& turnIds);

  StorePaths paths_;
  std::string connection_;
};

// "word another" → "\"word\"* \"another\"*": every word a prefix, every quote doubled, so no
// typed text is read as query syntax. Empty when the text has no words.
std::string SearchQuery(std::string_view text);

} // namespace history
