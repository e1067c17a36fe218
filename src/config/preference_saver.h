#pragma once

// Preference changes written on a thread of their own. Saving waits for the file's lock, which
// another copy of the program may hold for seconds; whoever asks for a save never waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/preferences.h"

namespace config {

class PreferenceSaver {
public:
  using Change = std::function<void(Preferences&)>;
  // Runs on the saver's thread with the error text, or nothing once the change is in the file.
  using Done = std::function<void(const std::optional<std::string>& failure)>;

  PreferenceSaver();
  // Saves every change already asked for, then ends: nothing asked for is lost.
  ~PreferenceSaver();
  PreferenceSaver(const PreferenceSaver&) = delete;
  PreferenceSaver& operator=(const PreferenceSaver&) = delete;

  // Applies `change` to the file as UpdatePreferences does. Changes reach the file in the order
  // they were asked for, so a later one is never overwritten by an earlier; those waiting
  // together are written in one step, and their `done` run in order.
  void save(Change change, Done done);

private:
  struct Job {
    Change change;
    Done done;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::thread thread_;
};

} // namespace config
