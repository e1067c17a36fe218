/*
 * Exercises the store against real files: what survives a reopening, what a search finds, what
 * deleting and clearing remove, and who may read the files. Most tests open a store in a temporary
 * folder, record turns and read them back through Find and Load, while some also look at the bytes
 * or modes on disk. The last tests cover the line that names a conversation and the Markdown
 * export, which need no store.
 */
#include <QFile>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/markdown_export.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace {

using namespace history;
using history_testing::HistoryFolder;
using history_testing::openStore;
using history_testing::questionTurn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Masks off the file type, so a regular file with mode 0100600 gives 0600.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Keeps the order of the results, so comparing these lists checks the sorting as well as the
// matches.
std::vector<std::int64_t> ids(const std::vector<ConversationSummary>& found) {
  std::vector<std::int64_t> result;
  for (const auto& summary : found) {
    result.push_back(summary.id);
  }
  return result;
}

TEST(HistoryStore, KeepsConversationsAcrossReopeningPrivatelyAndInWalMode) {
  HistoryFolder folder;
  // The answer opens with a heading, and that heading, not the question, is what the list must
  // show for this conversation.
  const Turn capture{.kind = "capture",
                     .model = "llava:latest",
                     .mode = "image",
                     .timeMs = 1'700'000'000'000,
                     .question = "Full Screen",
                     .prompt = "Describe the screen",
                     .answer = "## The screen\nA terminal with `ls` output",
                     .end = TurnEnd::Done};
  const Turn followUp =
      questionTurn("What is *ls*?\nsecond line", "It lists files.", 1'700'000'001'000);
  RecordedTurn first, second;
  {
    // The block closes the store, so the checks after it read what reached the disk rather than
    // anything held in memory.
    auto store = openStore(folder.paths());
    ASSERT_TRUE(store);
    // Conversation 0 starts a new one; passing the returned id back, as the next line does, adds
    // to it.
    first = store->AddTurn(0, capture, "\x89PNG fake image bytes").value();
    second = store->AddTurn(first.conversationId, followUp).value();
    EXPECT_EQ(first.conversationId, second.conversationId);
    // Recorded last but dated earlier than the others, so it tells sorting by time from sorting by
    // insertion.
    store->AddTurn(0, questionTurn("Unrelated", "Another", 1'600'000'000'000)).value();
  }
  auto store = openStore(folder.paths());
  ASSERT_TRUE(store);
  EXPECT_EQ(modeOf(folder.paths().database), 0600u);
  EXPECT_EQ(modeOf(store->ImagePath(first.turnId)), 0600u);
  // Bytes 18 and 19 of the header are 2 for a write-ahead-log database.
  QFile file(QString::fromStdString(folder.paths().database));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray header = file.read(20);
  EXPECT_EQ(header.at(18), 2);
  EXPECT_EQ(header.at(19), 2);

  const auto listed = store->Find("", 10).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, first.conversationId); // newest first
  EXPECT_EQ(listed[0].firstLine, "The screen");
  // The follow-up moved the conversation's time on from that of its first turn.
  EXPECT_EQ(listed[0].updatedMs, followUp.timeMs);

  const Conversation loaded = store->Load(first.conversationId).value();
  ASSERT_EQ(loaded.turns.size(), 2u);
  EXPECT_EQ(loaded.turns[0].answer, capture.answer);
  EXPECT_EQ(loaded.turns[0].prompt, capture.prompt);
  EXPECT_TRUE(loaded.turns[0].hasImage);
  EXPECT_EQ(loaded.turns[1].question, followUp.question);
  EXPECT_FALSE(loaded.turns[1].hasImage);
  EXPECT_EQ(store->IntegrityCheck(), "ok");
}

TEST(HistoryStore, SearchFindsWordsOfQuestionsAndAnswersWhateverIsTyped) {
  HistoryFolder folder;
  auto store = openStore(folder.paths());
  ASSERT_TRUE(store);
  const auto kernel =
      store
          ->AddTurn(0, questionTurn("Why does the kernel panic?", "Memory "
                                                                  "corruption in a driver."))
          ->conversationId;
  const auto python = store
                          ->AddTurn(0, questionTurn("Sort a list", "Use sorted(items) in "
                                                                   "Python \"quickly\"."))
                          ->conversationId;
  // Matches are listed in the order Find must return them. Both turns carry the fixture's default
  // time, so the empty search, which lists everything, also pins that the later one comes first on
  // a tie.
  struct Case {
    const char* typed;
    std::vector<std::int64_t> found;
  };
  const std::vector<Case> cases{
      {"kernel", {kernel}},        {"KERNEL", {kernel}}, // any case
      {"corrup", {kernel}},                              // a word's start, as typed so far
      {"driver memory", {kernel}},                       // every word, any order
      {"driver python", {}}, // words of two conversations are not one match
      {"sorted", {python}},        {"\"quickly", {python}}, // quotes are text
      {"AND OR NOT", {}},                                   // operators are words
      {"a* NEAR( ) : ^ - +", {}}, // syntax characters never fail the search
      {"", {python, kernel}},
  };
  for (const Case& c : cases) {
    const auto found = store->Find(c.typed, 50);
    // A search that finds nothing must still succeed, so an error is told apart from an empty
    // result before the ids are compared.
    ASSERT_TRUE(found.has_value()) << c.typed << ": " << found.error();
    EXPECT_EQ(ids(*found), c.found) << c.typed;
  }
}

TEST(HistoryStore, DeleteAndClearTakeRowsIndexAndImages) {
  HistoryFolder folder;
  auto store = openStore(folder.paths());
  ASSERT_TRUE(store);
  // Both conversations hold "apples", so the search after the delete shows whether just the right
  // entry left the index.
  const auto kept = store->AddTurn(0, questionTurn("keep", "apples"), "png-1").value();
  const auto gone = store->AddTurn(0, questionTurn("drop", "apples"), "png-2").value();

  // Delete and Clear return an empty optional on success and a message otherwise, hence
  // ASSERT_FALSE.
  ASSERT_FALSE(store->Delete(gone.conversationId));
  EXPECT_THAT(ids(store->Find("apples", 10).value()), ElementsAre(kept.conversationId));
  // ImagePath still gives a path for a deleted turn, which lets the test look for the file there.
  EXPECT_FALSE(std::filesystem::exists(store->ImagePath(gone.turnId)));
  EXPECT_TRUE(std::filesystem::exists(store->ImagePath(kept.turnId)));
  EXPECT_THAT(store->Load(gone.conversationId).error(), HasSubstr("no longer exists"));
  // A conversation deleted while it goes on continues as a new one.
  const auto resumed = store->AddTurn(gone.conversationId, questionTurn("again", "pears")).value();
  EXPECT_NE(resumed.conversationId, gone.conversationId);

  ASSERT_FALSE(store->Clear());
  EXPECT_TRUE(store->Find("", 10)->empty());
  EXPECT_TRUE(store->Find("apples", 10)->empty());
  // The captures folder itself has to outlive Clear: is_empty throws for a path that does not
  // exist.
  EXPECT_TRUE(std::filesystem::is_empty(folder.paths().captures));
  EXPECT_EQ(store->IntegrityCheck(), "ok");
  // Clearing must leave the open store usable, without a reopening.
  EXPECT_TRUE(store->AddTurn(0, questionTurn("after", "clearing")).has_value());
}

// Which of `words` some file of the database (the file, its log, its shared memory) still holds.
std::vector<std::string> wordsLeftIn(const HistoryFolder& folder,
                                     const std::vector<std::string>& words) {
  std::vector<std::string> found;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    QFile file(QString::fromStdString(folder.paths().database + suffix));
    // A file that cannot be opened counts as empty. That is ordinary for the log and the shared
    // memory, which SQLite removes when the last connection closes.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    for (const std::string& word : words) {
      if (bytes.contains(QByteArray::fromStdString(word))) {
        found.push_back(word + " in history.sqlite3" + suffix);
      }
    }
  }
  return found;
}

// A search no longer finding a deleted turn is not enough: its words must not be readable in the
// files either. Each word starts with a letter no other word of the history does, so the index
// (which stores a word as what differs from the word before it) holds it whole.
TEST(HistoryStore, DeletedAndClearedTextLeavesNoBytesInTheFiles) {
  // One word each for a question, an answer, the recognised text and a later turn's question, so
  // each of those places is checked.
  const std::vector<std::string> secret{"jubquorblat", "qwindlemoor", "xplokswindery",
                                        "zoverbrunt"};
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Delete");
    HistoryFolder folder;
    auto store = openStore(folder.paths());
    ASSERT_TRUE(store);
    // Over 300 bytes per text spread the history over many pages. With 40 turns before and 40
    // after, the deleted conversation lies between rows that stay, so its space is not simply cut
    // off the end of the file.
    const std::string filler =
        " about the code on the screen, at some length" + std::string(300, '.');
    for (int i = 0; i < 40; ++i) {
      store
          ->AddTurn(0, questionTurn("kept question " + std::to_string(i) + filler,
                                    "kept answer " + std::to_string(i) + filler))
          .value();
    }
    history::Turn first = questionTurn(secret[0] + " asked" + filler, "said " + secret[1] + filler);
    first.ocrText = "recognised " + secret[2] + filler;
    const auto gone = store->AddTurn(0, first, "png").value();
    store->AddTurn(gone.conversationId, questionTurn("and then " + secret[3], "more" + filler))
        .value();
    for (int i = 0; i < 40; ++i) {
      store->AddTurn(0, questionTurn("later question " + std::to_string(i) + filler, "later"))
          .value();
    }
    // Proves that the scan can see the words at all; without this, finding none later would mean
    // nothing.
    ASSERT_FALSE(wordsLeftIn(folder, secret).empty()) << "the words are written at first";

    // The words must be gone while the store is still open, so the log is scanned as well as the
    // main file.
    ASSERT_EQ(clear ? store->Clear() : store->Delete(gone.conversationId), std::nullopt);
    EXPECT_THAT(wordsLeftIn(folder, secret), ::testing::IsEmpty());
    EXPECT_TRUE(store->Find(secret[1], 10)->empty());
    if (!clear) {
      // The limit of 100 is above the 40 matches expected, so a surplus would show instead of
      // being capped.
      EXPECT_EQ(store->Find("kept", 100)->size(), 40u);
      EXPECT_EQ(store->Find("later", 100)->size(), 40u);
    }
    EXPECT_EQ(store->IntegrityCheck(), "ok");
    // Reopened, the file is sound and still bare of them.
    store.reset();
    // The old store is reset first because assigning alone would open the second while the first
    // was still open. Closing can also move pages from the log into the main file, which is why
    // the bytes are scanned again.
    store = openStore(folder.paths());
    ASSERT_TRUE(store);
    EXPECT_THAT(wordsLeftIn(folder, secret), ::testing::IsEmpty());
  }
}

TEST(HistoryStore, TheDefaultPlaceIsBesideTheSettings) {
  // Must exist before DefaultStorePaths is called, as the paths are expected under this temporary
  // home.
  testing_support::TempHome home;
  const StorePaths paths = DefaultStorePaths();
  EXPECT_EQ(paths.database, home.path() + "/.tarnwhistle/history.sqlite3");
  EXPECT_EQ(paths.captures, home.path() + "/.tarnwhistle/captures");
  auto store = openStore(paths);
  ASSERT_TRUE(store);
  // Nothing in the test makes this folder, so opening the store has to create it, closed to other
  // users.
  EXPECT_EQ(modeOf(home.path() + "/.tarnwhistle/captures"), 0700u);
}

TEST(HistoryRecords, FirstLineNamesTheConversation) {
  struct Case {
    Turn turn;
    std::string line;
  };
  // A question is named by its first line that is not blank, trimmed; a capture by its answer's
  // first such line without the heading marks, or by its question if the answer is empty. Long
  // lines are cut at 200 bytes. In the last case 199 letters and the two bytes of "é" make 201,
  // and a cut at 200 would split the character, so it is dropped whole and 199 letters remain.
  const std::vector<Case> cases{
      {{.kind = "question", .question = "\n  How?  \nmore"}, "How?"},
      {{.kind = "capture", .question = "Full Screen", .answer = "\n### Code review\nbody"},
       "Code review"},
      {{.kind = "area", .question = "Selected area", .answer = ""}, "Selected area"},
      {{.kind = "question", .question = std::string(300, 'x')}, std::string(200, 'x') + "…"},
      // Never cut inside a character.
      {{.kind = "question", .question = std::string(199, 'x') + "é"}, std::string(199, 'x') + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstLine(c.turn), c.line);
  }
}

TEST(HistoryExport, WritesEveryTurnWithQuestionsAsText) {
  // The first answer ends inside an open ~~~~ block and the second is marked as stopped by length,
  // so one export covers both kinds of unfinished answer.
  Conversation conversation{
      .summary = {.firstLine = "Use *this*"},
      .turns = {questionTurn("Use *this* <b>", "**Bold** answer\n~~~~py\nx = 1"),
                {.kind = "capture",
                 .model = "llava",
                 .question = "Full Screen",
                 .answer = "cut",
                 .end = TurnEnd::Length}}};
  const std::string markdown = ExportMarkdown(conversation);
  // Titles and questions are plain text, so their Markdown and HTML characters are escaped; the
  // answer is Markdown already and must keep its bold marks.
  EXPECT_THAT(markdown, HasSubstr("# Use \\*this\\*\n"));
  EXPECT_THAT(markdown, HasSubstr("**Question:** Use \\*this\\* \\<b\\>"));
  EXPECT_THAT(markdown, HasSubstr("\n**Bold** answer\n"));
  // A capture is introduced with its own label, since its question field holds what was captured,
  // not something asked.
  EXPECT_THAT(markdown, HasSubstr("**Analysed:** Full Screen"));
  // An answer cut inside a code block is closed before the next turn, which is not code then.
  EXPECT_THAT(markdown, HasSubstr("x = 1\n~~~~\n"));
  EXPECT_THAT(markdown, HasSubstr("length limit"));
}

} // namespace
