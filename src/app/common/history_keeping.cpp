#include "app/common/history_keeping.h"

#include <atomic>

namespace app {
namespace {

// Read by request threads when they start; written on the UI thread.
std::atomic<bool> keepOn{true};
std::atomic<bool> privacyPause{false};

} // namespace

bool keepHistory() {
  return keepOn;
}

void keepHistoryInForce(bool on) {
  keepOn = on;
}

void pauseHistoryForPrivacy(bool privacyOn) {
  privacyPause = privacyOn;
}

bool historyKeepsNow() {
  return keepOn && !privacyPause;
}

} // namespace app
