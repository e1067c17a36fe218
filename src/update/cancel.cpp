#include <chrono>
#include <condition_variable>
#include <mutex>

#include "update/internal.h"
#include "update/updater.h"

namespace update {
namespace {

// Quitting must not leave a half-written executable beside the real one, but the installation
// runs on a background task the program cannot simply stop; so it polls this state between
// steps and during the download, and the quitting thread waits for it to clean up.
struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::uint64_t generation = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Long enough for an installation to notice and delete its files, short enough that a quit
// never seems to hang.
constexpr auto kCleanupWait = std::chrono::seconds(5);

} // namespace

namespace detail {

ActiveInstallation::ActiveInstallation() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.running;
  generation_ = r.generation;
}

ActiveInstallation::~ActiveInstallation() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    --r.running;
  }
  r.idle.notify_all();
}

bool ActiveInstallation::cancelled() const {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.generation != generation_;
}

} // namespace detail

void CancelInstallation() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  ++r.generation;
  r.idle.wait_for(lock, kCleanupWait, [&] { return r.running == 0; });
}

} // namespace update
