#include "history/history_thread.h"

#include "history/store.h"

#include <sys/resource.h>
#include <unistd.h>

namespace history {
namespace {

constexpr int kNiceness = 10;

} // namespace

HistoryThread::HistoryThread(StorePaths paths,
                             std::function<void(std::optional<std::string>)> opened,
                             Opening opening)
    : released_(opening == Opening::Now),
      thread_(
          [this, paths = std::move(paths), opened = std::move(opened)] { run(paths, opened); }) {}

HistoryThread::~HistoryThread() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void HistoryThread::post(std::function<void(Store*)> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void HistoryThread::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  wake_.notify_one();
}

void HistoryThread::run(const StorePaths& paths,
                        const std::function<void(std::optional<std::string>)>& opened) {
  // Writing history is never urgent: on a busy machine the UI thread goes first. A thread has a
  // nice value of its own on Linux.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
  {
    // Closing before the release still opens the store: the jobs posted meanwhile are kept.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return released_ || closing_; });
  }
  auto store = Store::Open(paths);
  if (opened) {
    opened(store ? std::nullopt : std::optional<std::string>(store.error()));
  }
  Store* const open = store ? store->get() : nullptr;
  for (;;) {
    std::function<void(Store*)> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        return; // closing, and nothing left to write
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(open);
  }
}

} // namespace history
