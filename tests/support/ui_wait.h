#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the event loop until every call queued to the main thread so far has run.
void DrainQueuedCalls();

// Runs the event loop until `condition` holds or `timeout` passes; returns the final value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testing_support
