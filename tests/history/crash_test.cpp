#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

#include "history/store.h"

namespace {

// SIGKILL at a random moment of a stream of writes, again and again on the same file: it must
// open cleanly each time and hold every turn whose commit had returned.
TEST(HistoryCrash, KilledWhileWritingKeepsEveryCommittedTurn) {
  QTemporaryDir folder;
  const std::string path = folder.path().toStdString();
  const history::StorePaths paths{path + "/history.sqlite3", path + "/captures"};
  std::mt19937 random(26);
  std::set<std::int64_t> committed;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    QProcess writer;
    writer.start(QStringLiteral(CRASH_WRITER), {folder.path()});
    ASSERT_TRUE(writer.waitForStarted());
    // Wait for the first commit, then let it run on for a random while.
    while (writer.bytesAvailable() == 0 && writer.state() == QProcess::Running) {
      writer.waitForReadyRead(1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished());
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().data();
    for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
      if (!line.isEmpty()) {
        committed.insert(line.toLongLong());
      }
    }
    auto store = history::Store::Open(paths);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ((*store)->IntegrityCheck(), "ok");
    std::set<std::int64_t> kept;
    const auto listed = (*store)->Find("", 1'000'000);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    for (const auto& summary : *listed) {
      kept.insert(summary.id);
    }
    for (std::int64_t id : committed) {
      ASSERT_TRUE(kept.contains(id)) << "lost conversation " << id;
    }
  }
  EXPECT_GT(committed.size(), 50u);
}

} // namespace
