#include "app/common/request_tasks.h"

#include <QThreadPool>
#include <utility>

namespace app {
namespace {

constexpr int kMaxParallelRequests = 16;

QThreadPool& requestPool() {
  // Never destroyed: destroying a pool waits for its tasks, and quitting must not wait for a
  // model that is still thinking.
  static QThreadPool* const pool = [] {
    auto* created = new QThreadPool;
    created->setMaxThreadCount(kMaxParallelRequests);
    return created;
  }();
  return *pool;
}

} // namespace

void startRequestTask(std::function<void()> work) {
  requestPool().start(std::move(work));
}

bool waitForRequestTasks(std::chrono::milliseconds timeout) {
  return requestPool().waitForDone(static_cast<int>(timeout.count()));
}

} // namespace app
