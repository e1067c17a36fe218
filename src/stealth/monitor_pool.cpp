#include "stealth/monitor_pool.h"

#include <pthread.h>

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace stealth {
namespace {

class MonitorPool {
public:
  MonitorPool() = default;
  MonitorPool(const MonitorPool&) = delete;
  MonitorPool& operator=(const MonitorPool&) = delete;
  ~MonitorPool() { stop(); }

  bool start(const std::string& name, std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return false;
    }
    try {
      threads_.emplace_back([this, name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
        std::lock_guard done(mutex_);
        --running_;
      });
    } catch (const std::system_error&) {
      // Out of threads: the protection is best effort, and the program carries on without it.
      return false;
    }
    ++running_;
    return true;
  }

  bool sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
  }

  int running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

  // Joins outside the lock: the bodies take it to sleep and to finish.
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
      thread.join();
    }
  }

  void rearm() {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  int running_ = 0;
  std::vector<std::thread> threads_;
};

MonitorPool& pool() {
  static MonitorPool instance;
  return instance;
}

// The monitors run child processes through Qt, so they are ended while the application object
// still exists rather than during static destruction.
void stopAtApplicationExit() {
  pool().stop();
}

void registerApplicationExitHook() {
  static std::once_flag once;
  if (QCoreApplication::instance() != nullptr) {
    std::call_once(once, [] { qAddPostRoutine(stopAtApplicationExit); });
  }
}

} // namespace

bool StartMonitor(const std::string& name, std::function<void()> body) {
  registerApplicationExitHook();
  return pool().start(name, std::move(body));
}

bool MonitorSleep(std::chrono::milliseconds duration) {
  return pool().sleep(duration);
}

int RunningMonitorCount() {
  return pool().running();
}

void StopAllMonitors() {
  pool().stop();
  pool().rearm();
}

} // namespace stealth
