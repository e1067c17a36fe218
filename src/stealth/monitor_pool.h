#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace stealth {

// Background tasks that run until the process ends. Each gets a thread of its own (never the
// shared thread pool, which they would starve). When the process ends (the application object
// is destroyed, or static destruction runs) every sleeping monitor is woken and joined, so the
// monitors never hold the process open and their children are always waited for.

// Starts `body` on a new thread named `name` (at most 15 characters show). Returns false when
// the monitors are being stopped.
bool StartMonitor(const std::string& name, std::function<void()> body);

// Sleeps up to `duration`; false once the monitors are being stopped, and the caller must then
// return.
bool MonitorSleep(std::chrono::milliseconds duration);

// How many monitor bodies are running right now (sleeping included).
int RunningMonitorCount();

// Wakes and joins every monitor; new monitors may be started afterwards.
void StopAllMonitors();

} // namespace stealth
