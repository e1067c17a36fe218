/*
 * Watches for Chrome and Zoom from background monitors that run outside tools, and opens Zoom on
 * request. Tools and waits come in through MonitorHooks or a ProcessRunner, with defaults supplied
 * by the overloads without parameters. StartMonitor runs each watcher's body, which loops until
 * its sleep returns false. The Chrome hook is a fixed error here, while the Zoom hook probes with
 * osascript and logs a line.
 */
#include "stealth/chrome_hook.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include <cstdio>

#include "stealth/monitor_pool.h"

namespace stealth {
namespace {

using namespace std::chrono_literals;

constexpr auto kBrowserMonitorDelay = 1s;
constexpr auto kZoomMonitorDelay = 2s;
constexpr auto kBrowserIdleInterval = 10s;
constexpr auto kBrowserHookInterval = 8s;
constexpr auto kZoomInterval = 10s;

const char* const kZoomProbeScript =
    "tell application \"System Events\"\n"
    "\tif exists (first process whose name contains \"zoom\") then\n"
    "\t\treturn \"zoom_running\"\n"
    "\telse\n"
    "\t\treturn \"zoom_not_running\"\n"
    "\tend if\n"
    "end tell";

const char* const kZoomMarkScript = "tell application \"System Events\"\n"
                                    "\tlog \"Tarnwhistle protection active for Zoom\"\n"
                                    "end tell";

// Looks at once and sleeps afterwards; a delay before the first look is up to the caller, as in
// EnableAllBrowserHooks.
void watchChrome(const MonitorHooks& hooks) {
  for (;;) {
    // pgrep ends with status 0 only when a process matches, so a successful run is itself the
    // answer. -f compares the pattern with the whole command line, not just the process name.
    const bool chromeRuns = Succeeded(hooks.run("pgrep", {"-f", "Google Chrome"}));
    if (chromeRuns) {
      (void)HookChromeScreenCapture();
    }
    if (!hooks.sleep(chromeRuns ? kBrowserHookInterval : kBrowserIdleInterval)) {
      return;
    }
  }
}

// Takes its initial delay itself, unlike watchChrome. The first probe comes after 2 s and the next
// one 10 s after that probe has finished. Errors are dropped, so a failed round is simply tried
// again.
void watchZoom(const MonitorHooks& hooks) {
  if (!hooks.sleep(kZoomMonitorDelay)) {
    return;
  }
  for (;;) {
    (void)HookZoomScreenCapture(hooks.run);
    if (!hooks.sleep(kZoomInterval)) {
      return;
    }
  }
}

} // namespace

MonitorHooks DefaultMonitorHooks() {
  return MonitorHooks{TimedProcessRunner(), MonitorSleep};
}

std::expected<void, std::string> HookChromeScreenCapture() {
  return std::unexpected(std::string("Chrome hooks only implemented for macOS"));
}

std::expected<void, std::string> HookZoomScreenCapture(const ProcessRunner& run) {
  const auto probe = run("osascript", {"-e", kZoomProbeScript});
  // The search cannot mistake the negative answer for the positive one: "zoom_not_running" does
  // not contain "zoom_running".
  if (!Succeeded(probe) || probe.standardOutput.find("zoom_running") == std::string::npos) {
    return {};
  }
  const auto mark = run("osascript", {"-e", kZoomMarkScript});
  if (Succeeded(mark)) {
    return {};
  }
  // Only a failed marking is reported, because by then the probe has shown that Zoom runs.
  return std::unexpected(platform::DescribeFailure(mark));
}

std::expected<void, std::string> OpenZoom(const ProcessRunner& run, const std::string& path) {
  std::string launcher;
  std::istringstream directories(path);
  // The first match in PATH order wins, as the loop ends once launcher is filled.
  for (std::string directory; std::getline(directories, directory, ':') && launcher.empty();) {
    // An empty PATH entry stands for the working directory, hence the ".".
    const std::filesystem::path candidate =
        std::filesystem::path(directory.empty() ? "." : directory) / "open";
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      launcher = candidate.string();
    }
  }
  std::error_code error;
  // canonical follows the whole chain of symbolic links, so an `open` that leads to openvt is
  // recognised by its final name. If it cannot resolve the path, it returns an empty one, which
  // does not match, and the launcher is still tried.
  if (launcher.empty() ||
      std::filesystem::canonical(launcher, error).filename().string().starts_with("openvt")) {
    return std::unexpected(
        std::string("this system has no `open` command to start applications with, so Zoom "
                    "could not be opened"));
  }
  // Runs the path found above rather than the bare name, so the file that was checked is the one
  // started.
  const auto result = run(launcher, {"-a", "zoom.us"});
  if (!Succeeded(result)) {
    return std::unexpected("Zoom could not be opened: open -a zoom.us: " +
                           platform::DescribeFailure(result));
  }
  return {};
}

std::expected<void, std::string> OpenZoom() {
  const char* path = std::getenv("PATH");
  return OpenZoom(TimedProcessRunner(), path ? path : "");
}

std::expected<void, std::string> HookZoomScreenCapture() {
  return HookZoomScreenCapture(TimedProcessRunner());
}

void StartChromeMonitoring(const MonitorHooks& hooks) {
  // The hooks are captured by value because the monitor goes on using them after this call has
  // returned.
  StartMonitor("browser-monitor", [hooks] { watchChrome(hooks); });
}

void StartChromeMonitoring() {
  StartChromeMonitoring(DefaultMonitorHooks());
}

std::expected<void, std::string> EnableAllBrowserHooks(const MonitorHooks& hooks) {
  std::fputs("🛡️ Enabling maximum screen capture protection...\n", stdout);
  std::fflush(stdout);
  // The browser monitor waits on its own thread and then carries on there as the Chrome
  // watcher, so each enabling adds exactly two long-lived threads.
  StartMonitor("browser-monitor", [hooks] {
    if (hooks.sleep(kBrowserMonitorDelay)) {
      watchChrome(hooks);
    }
  });
  StartMonitor("zoom-monitor", [hooks] { watchZoom(hooks); });
  return {};
}

std::expected<void, std::string> EnableAllBrowserHooks() {
  return EnableAllBrowserHooks(DefaultMonitorHooks());
}

} // namespace stealth
