#pragma once

// The thread pool that runs the user's own requests.

#include <chrono>
#include <functional>

namespace app {

// Runs `work` on a thread of a pool kept for the user's own requests (captures, typed questions,
// opened files). The pool is wide enough that a question waiting up to two minutes on a slow model
// never holds back the next one, and separate from the global pool so those waits cannot starve
// other background work.
void startRequestTask(std::function<void()> work);

// Waits until every request task started so far has ended; false when `timeout` passed first.
// For tests, which must not tear the state down under a running task.
bool waitForRequestTasks(std::chrono::milliseconds timeout);

} // namespace app
