/*
 * Checks how the store behaves when its file cannot be used: opening must fail with a one-line
 * reason and leave the file as it was. A table of spoilt files runs through one loop, each in a
 * fresh folder. The FullDisk fixture mounts a tiny file system over its folder, and its tests fill
 * that up either before the store opens or between two writes.
 */
#include <QSqlDatabase>
#include <QSqlQuery>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "history_fixture.h"
#include "support/temp_home.h"

namespace {

using namespace history;
using history_testing::HistoryFolder;
using history_testing::openStore;
using history_testing::questionTurn;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ReadFileOrEmpty;

// Edits the version behind the store's back over a separate connection. It returns void because
// the ASSERT macros need that. The inner block destroys the query and the database handle before
// removeDatabase, which Qt requires: a connection still referenced would be reported as in use.
void setSchemaVersion(const std::string& path, int version) {
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
    db.setDatabaseName(QString::fromStdString(path));
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(version)));
  }
  QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

// Each case leaves the file as it found it and says why in one line.
TEST(HistoryBadFile, HistoryIsOffAndTheFileUntouched) {
  struct Case {
    const char* name;
    std::function<void(const StorePaths&)> prepare;
    const char* why;
  };
  const std::vector<Case> cases{
      {"not a database",
       [](const StorePaths& paths) {
         testing_support::WriteFile(paths.database, "my notes, not a database\n");
       },
       "is not a history database"},
      {"a database of something else, wrongly named",
       [](const StorePaths& paths) {
         // The explicit length 16 keeps the NUL that ends SQLite's magic string; 84 bytes of 0xff
         // fill the header up to its 100 bytes. The file thus passes a look at its first bytes but
         // holds no valid database.
         testing_support::WriteFile(paths.database,
                                    std::string("SQLite format 3\0", 16) + std::string(84, '\xff'));
       },
       "is not a history database"},
      {"read-only",
       [](const StorePaths& paths) {
         // The temporary store is destroyed at the end of this statement, so the file is closed
         // before its mode changes.
         openStore(paths)->AddTurn(0, questionTurn("kept", "answer")).value();
         ::chmod(paths.database.c_str(), 0400);
       },
       "is read-only"},
      {"a newer layout",
       [](const StorePaths& paths) {
         openStore(paths)->AddTurn(0, questionTurn("kept", "answer")).value();
         setSchemaVersion(paths.database, 99);
       },
       "comes from a newer Tarnwhistle"},
      {"a folder",
       [](const StorePaths& paths) { std::filesystem::create_directory(paths.database); },
       "is not a history database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFolder folder;
    c.prepare(folder.paths());
    const std::string before = ReadFileOrEmpty(folder.paths().database);
    // Calls Store::Open directly, because openStore would record a test failure for the very error
    // expected here.
    const auto store = Store::Open(folder.paths());
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error(), StartsWith("History is off: " + folder.paths().database));
    EXPECT_THAT(store.error(), HasSubstr(c.why));
    EXPECT_EQ(store.error().find('\n'), std::string::npos);
    EXPECT_EQ(ReadFileOrEmpty(folder.paths().database), before);
    // A write-ahead log beside the file would show that the failed open had begun to work on it.
    EXPECT_FALSE(std::filesystem::exists(folder.paths().database + "-wal"));
  }
}

// A tmpfs of a few pages stands for a full disk; mounting one needs root, so elsewhere the case
// is skipped.
class FullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    // GoogleTest still calls TearDown after a skip in SetUp, so mounted_ records whether there is
    // anything to unmount.
    if (::mount("tmpfs", folder_.path("").c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here";
    }
    mounted_ = true;
  }
  void TearDown() override {
    // The lazy unmount works even if a file is still open there. It has to come before folder_ is
    // destroyed, as that removes the directory underneath.
    if (mounted_) {
      ::umount2(folder_.path("").c_str(), MNT_DETACH);
    }
  }
  // Fills what is left of the file system.
  void fill() {
    std::ofstream filler(folder_.path("filler"), std::ios::binary);
    const std::string block(4096, 'x');
    // Ends when a write fails, which is how the stream reports that no room is left.
    while (filler.write(block.data(), block.size())) {
    }
  }
  HistoryFolder folder_;
  bool mounted_ = false;
};

TEST_F(FullDisk, ANewHistoryCannotStartAndSaysWhy) {
  fill();
  const auto store = Store::Open(folder_.paths());
  ASSERT_FALSE(store.has_value());
  EXPECT_THAT(store.error(), StartsWith("History is off: "));
  EXPECT_THAT(store.error(), HasSubstr("full"));
  EXPECT_EQ(store.error().find('\n'), std::string::npos);
}

TEST_F(FullDisk, AWriteFailsAndEarlierTurnsStay) {
  auto store = openStore(folder_.paths());
  ASSERT_TRUE(store);
  const auto kept = store->AddTurn(0, questionTurn("kept", "answer")).value();
  fill();
  // The answer of 512 KiB is twice the size of the whole 256 KiB file system, so it cannot fit
  // whatever space the store already holds.
  const auto failed = store->AddTurn(0, questionTurn("big", std::string(512 * 1024, 'y')));
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), HasSubstr("full"));
  EXPECT_EQ(store->Load(kept.conversationId)->turns.size(), 1u);
  EXPECT_EQ(store->IntegrityCheck(), "ok");
}

} // namespace
