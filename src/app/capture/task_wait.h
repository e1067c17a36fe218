#pragma once

// A capture task waiting for something the UI thread hands it (the desktop's answer, the user's
// choice of area), so the UI thread itself never waits; Stop ends the wait within a tenth of a
// second.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "app/common/request_owner.h"

namespace app {

template <typename T> class AwaitedAnswer {
public:
  // Any thread, once.
  void give(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    given_.notify_all();
  }

  enum class End { Given, Stopped, OutOfPatience };

  // In a request task: until the answer comes, the request is stopped or superseded, or
  // `patience` passes. After Given, take() has the answer.
  End wait(std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock lock(mutex_);
    while (!given_.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return value_.has_value(); })) {
      if (!threadRequestIsCurrent()) {
        return End::Stopped;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return End::OutOfPatience;
      }
    }
    return End::Given;
  }

  T take() {
    std::lock_guard lock(mutex_);
    return std::move(*value_);
  }

private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<T> value_;
};

} // namespace app
