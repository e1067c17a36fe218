/*
 * Turns the attempt to claim the lock or hand the request over into what main() acts on: end with
 * a status, run on holding the lock, or run on without the channel and with a note saying why.
 */
#include "instance/single_instance.h"

#include <cstdio>

namespace instance {

Startup StartOrHandOff(const cli::Request& request, std::chrono::milliseconds patience) {
  Startup startup;
  const auto directory = PrivateDirectory();
  if (!directory) {
    // Having no usable directory does not stop the start: both optionals stay unset and the caller
    // gets just the note.
    startup.note = "Running without the single-copy channel: " + directory.error();
    return startup;
  }
  auto claim = ClaimOrHandOff(*directory, request, patience);
  if (std::holds_alternative<HandedOff>(claim)) {
    startup.exitStatus = 0;
  } else if (auto* lock = std::get_if<PrimaryLock>(&claim)) {
    startup.lock.emplace(std::move(*lock));
  } else if (const auto& unavailable = std::get<Unavailable>(claim); unavailable.otherCopyRunning) {
    // A second window would fight the first over the capture file; better to say so.
    std::fprintf(stderr, "tarnwhistle: %s\n", unavailable.reason.c_str());
    startup.exitStatus = 1;
  } else {
    startup.note = "Running without the single-copy channel: " + unavailable.reason;
  }
  return startup;
}

} // namespace instance
