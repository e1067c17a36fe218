#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "stealth/process_runner.h"

namespace stealth {

// What the meeting-software monitors do to the outside world. The defaults run the real tools
// and sleep interruptibly (see monitor_pool.h); tests put in their own.
struct MonitorHooks {
  ProcessRunner run;
  // Sleeps for the duration; false when the monitor must stop.
  std::function<bool(std::chrono::milliseconds)> sleep;
};

MonitorHooks DefaultMonitorHooks();

// Browser capture hooks exist only for the macOS desktop; here always the error
// "Chrome hooks only implemented for macOS".
std::expected<void, std::string> HookChromeScreenCapture();

// Probes for a running Zoom client with osascript and, when one runs, marks it as protected.
// A probe that cannot run (no osascript, as on Linux) or finds no Zoom is success.
std::expected<void, std::string> HookZoomScreenCapture(const ProcessRunner& run);
std::expected<void, std::string> HookZoomScreenCapture();

// Opens the Zoom client with `open -a zoom.us`. Most Linux systems have no such `open` (Debian's
// /usr/bin/open is openvt, which would try to start a program on a virtual console): then, or
// when the launcher fails, the error says that Zoom could not be opened. `path` is the search
// path to look in (normally $PATH).
std::expected<void, std::string> OpenZoom(const ProcessRunner& run, const std::string& path);
std::expected<void, std::string> OpenZoom();

// Starts the browser monitor at once: forever, look for Chrome with pgrep, then sleep 8 s after
// a match (trying the browser hook first) or 10 s otherwise.
void StartChromeMonitoring(const MonitorHooks& hooks);
void StartChromeMonitoring();

// Prints the announcement and starts two monitors: the browser monitor after 1 s and the Zoom
// monitor (probe every 10 s) after 2 s. Each call starts another pair; they end with the
// process. Always succeeds.
std::expected<void, std::string> EnableAllBrowserHooks(const MonitorHooks& hooks);
std::expected<void, std::string> EnableAllBrowserHooks();

} // namespace stealth
