/*
 * Gives the history tests a temporary folder with the store's paths in it, ready-made question
 * turns, and a store opened on those paths. The folder is deleted along with its HistoryFolder, so
 * declare that before any store using it.
 */
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

#include "history/records.h"
#include "history/store.h"

namespace history_testing {

// A history in a fresh private folder.
class HistoryFolder {
public:
  history::StorePaths paths() const {
    return {dir_.filePath("history.sqlite3").toStdString(),
            dir_.filePath("captures").toStdString()};
  }
  std::string path(const char* name) const { return dir_.filePath(name).toStdString(); }

private:
  QTemporaryDir dir_;
};

inline history::Turn questionTurn(std::string question, std::string answer,
                                  std::int64_t timeMs = 1'700'000'000'000) {
  return {.kind = "question",
          .model = "llama3:latest",
          .mode = "text",
          .timeMs = timeMs,
          .question = std::move(question),
          .prompt = "prompt",
          .answer = std::move(answer)};
}

// On failure this records the error without stopping the test and returns null, so check the
// result before using it.
inline std::unique_ptr<history::Store> openStore(const history::StorePaths& paths) {
  auto store = history::Store::Open(paths);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error());
  return store ? std::move(*store) : nullptr;
}

} // namespace history_testing
