/*
 * Queues changes under mutex_ and lets one worker thread write them in batches, reporting each
 * batch's single result to its callbacks.
 */
#include "config/preference_saver.h"

#include <utility>
#include <vector>

namespace config {

// thread_ is declared last, so the mutex, condition and queue that run() uses exist before it
// starts.
PreferenceSaver::PreferenceSaver() : thread_([this] { run(); }) {}

PreferenceSaver::~PreferenceSaver() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep.
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void PreferenceSaver::save(Change change, Done done) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(change), std::move(done)});
  }
  wake_.notify_one();
}

void PreferenceSaver::run() {
  for (;;) {
    std::vector<Job> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) {
        return; // closing, and everything saved
      }
      batch.assign(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.end()));
      jobs_.clear();
    }
    // One wait for the lock however many changes piled up behind it.
    const auto failure = UpdatePreferences([&batch](Preferences& preferences) {
      for (const Job& job : batch) {
        job.change(preferences);
      }
    });
    for (const Job& job : batch) {
      if (job.done) {
        // mutex_ is free here, so a callback may call save(); that job joins a later batch.
        job.done(failure);
      }
    }
  }
}

} // namespace config
