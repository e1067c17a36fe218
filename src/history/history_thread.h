#pragma once

// The process's one history connection, on a thread of its own: nothing that reaches the disk
// ever runs on the caller's thread. Jobs run in the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history/records.h"

namespace history {

class Store;

class HistoryThread {
public:
  // When the store opens: at once, or once release() is called (a program's start keeps the disk
  // and the SQLite driver's loading out of the way of its first frame).
  enum class Opening { Now, WhenReleased };

  // Opens the store on the new thread, then calls `opened` there with the reason history is off,
  // or nothing when it is on. Jobs posted before it opens wait for it.
  HistoryThread(StorePaths paths, std::function<void(std::optional<std::string> problem)> opened,
                Opening opening = Opening::Now);
  // Opens the store (and runs the jobs already posted), if not yet, then closes the database.
  ~HistoryThread();
  HistoryThread(const HistoryThread&) = delete;
  HistoryThread& operator=(const HistoryThread&) = delete;

  // `job` gets the store, or null while history is off.
  void post(std::function<void(Store*)> job);
  // Lets a thread made with Opening::WhenReleased open the store. Any thread; once is enough.
  void release();

private:
  void run(const StorePaths& paths, const std::function<void(std::optional<std::string>)>& opened);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Store*)>> jobs_;
  bool closing_ = false;
  bool released_ = true;
  std::thread thread_;
};

} // namespace history
