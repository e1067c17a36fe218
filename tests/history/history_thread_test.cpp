/*
 * Checks the worker thread that owns the store: jobs posted to it run in order on that one thread,
 * get null when the history cannot be opened, and wait for a release when the thread is started
 * held. Jobs and the opening callback report back through promises and captured locals. The inner
 * blocks matter, since leaving one destroys the HistoryThread, which must first finish what was
 * posted.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

#include "history/history_thread.h"
#include "history_fixture.h"

namespace {

using namespace history;
using history_testing::HistoryFolder;
using history_testing::questionTurn;

TEST(HistoryThread, RunsJobsInOrderOnOneThreadAndFinishesThemBeforeClosing) {
  HistoryFolder folder;
  std::promise<std::optional<std::string>> opened;
  // Filled on the worker thread without a lock; reading it is sound because the block below ends
  // the thread first.
  std::vector<std::thread::id> threads;
  {
    HistoryThread thread(folder.paths(), [&](auto problem) { opened.set_value(problem); });
    for (int i = 0; i < 20; ++i) {
      thread.post([&, i](Store* store) {
        ASSERT_NE(store, nullptr);
        threads.push_back(std::this_thread::get_id());
        store->AddTurn(0, questionTurn("q" + std::to_string(i), "a", 1000 + i)).value();
      });
    }
  }
  EXPECT_EQ(opened.get_future().get(), std::nullopt);
  ASSERT_EQ(threads.size(), 20u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 20);
  auto store = Store::Open(folder.paths()).value();
  const auto listed = store->Find("", 100).value();
  ASSERT_EQ(listed.size(), 20u);
  // Times run from 1000 to 1019 and the list is newest first, so the last job posted comes out on
  // top.
  EXPECT_EQ(listed.front().firstLine, "q19");
}

TEST(HistoryThread, GivesJobsNoStoreWhileHistoryIsOff) {
  HistoryFolder folder;
  // A directory in the database's place makes opening fail.
  std::filesystem::create_directory(folder.paths().database);
  std::promise<std::optional<std::string>> opened;
  std::promise<Store*> given;
  {
    HistoryThread thread(folder.paths(), [&](auto problem) { opened.set_value(problem); });
    // The job must still run, with a null store. Were it dropped, given would never be set and the
    // get() below would wait forever.
    thread.post([&](Store* store) { given.set_value(store); });
  }
  EXPECT_TRUE(opened.get_future().get().has_value());
  EXPECT_EQ(given.get_future().get(), nullptr);
}

// A start holds the file closed until its window is up: nothing touches the disk before the
// release, and a turn recorded meanwhile is kept, also when the thread ends without a release.
TEST(HistoryThread, AHeldThreadOpensTheFileOnlyOnReleaseAndKeepsWhatWasPostedMeanwhile) {
  using namespace std::chrono_literals;
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "ended unreleased");
    HistoryFolder folder;
    std::promise<std::optional<std::string>> opened;
    // Taken before the thread starts, as a promise hands out its future just once and the waits
    // below need it more than once.
    auto openedResult = opened.get_future();
    std::promise<void> ran;
    auto ranResult = ran.get_future();
    {
      HistoryThread thread(
          folder.paths(), [&](auto problem) { opened.set_value(problem); },
          HistoryThread::Opening::WhenReleased);
      thread.post([&](Store* store) {
        ASSERT_NE(store, nullptr);
        store->AddTurn(0, questionTurn("early", "kept", 1000)).value();
        ran.set_value();
      });
      // The 200 ms give a thread that opens too early time to show itself; the next check can then
      // poll without waiting.
      EXPECT_EQ(openedResult.wait_for(200ms), std::future_status::timeout);
      EXPECT_EQ(ranResult.wait_for(0ms), std::future_status::timeout);
      EXPECT_FALSE(std::filesystem::exists(folder.paths().database));
      // In the unreleased round nothing is done here, so the destructor at the end of the block
      // has to open the file and run the waiting job.
      if (released) {
        thread.release();
        EXPECT_EQ(ranResult.wait_for(30s), std::future_status::ready);
      }
    }
    EXPECT_EQ(openedResult.get(), std::nullopt);
    ASSERT_EQ(ranResult.wait_for(0ms), std::future_status::ready);
    auto store = Store::Open(folder.paths()).value();
    const auto listed = store->Find("", 10).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().firstLine, "early");
  }
}

} // namespace
