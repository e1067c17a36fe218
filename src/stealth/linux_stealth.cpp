/*
 * Sets, removes and checks two window properties by running xprop through the given ProcessRunner.
 * A single wrapper turns xprop failures into error texts, and marking and unmarking stop at their
 * first error. Both finish by reading the properties back, so success rests on what the window
 * carries and not just on xprop's exit status. No state is kept between calls.
 */
#include "stealth/linux_stealth.h"

namespace stealth {
namespace {

constexpr const char* kUtilityType = "_NET_WM_WINDOW_TYPE_UTILITY";
constexpr const char* kSkipTaskbar = "_NET_WM_STATE_SKIP_TASKBAR";

std::expected<std::string, std::string> xprop(const ProcessRunner& run,
                                              const std::vector<std::string>& arguments) {
  const auto result = run("xprop", arguments);
  // Tested before the exit status, so that a tool that could not be started gets its own message
  // instead of a general failure.
  if (!result.started) {
    return std::unexpected(
        std::string("xprop is not installed (package x11-utils), so the window cannot be "
                    "marked"));
  }
  if (!Succeeded(result)) {
    return std::unexpected("xprop failed: " + platform::DescribeFailure(result));
  }
  return result.standardOutput;
}

// A window manager that follows EWMH announces itself on the root window; without one the
// properties are set but nothing reads them, and claiming success would be a lie.
std::expected<void, std::string> requireEwmhWindowManager(const ProcessRunner& run) {
  const auto root = xprop(run, {"-root", "_NET_SUPPORTING_WM_CHECK"});
  if (!root) {
    return std::unexpected(root.error());
  }
  // xprop can end with success even when the property is absent, so the printed text has to
  // decide.
  if (root->find("window id #") == std::string::npos) {
    return std::unexpected(std::string(
        "no EWMH window manager is running, so nothing would hide the window from the task bar "
        "or the window switcher"));
  }
  return {};
}

std::expected<std::string, std::string> readBack(const ProcessRunner& run, const std::string& id) {
  return xprop(run, {"-id", id, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"});
}

// Zero is X11's None and never names a real window.
std::expected<void, std::string> requireWindow(std::uint64_t windowId) {
  if (windowId == 0) {
    return std::unexpected(std::string("the window has no X11 id"));
  }
  return {};
}

} // namespace

std::expected<void, std::string> MarkWindowHidden(const ProcessRunner& run,
                                                  std::uint64_t windowId) {
  if (auto ok = requireWindow(windowId); !ok) {
    return ok;
  }
  // Comes before any change, so a session without a suitable window manager leaves the window
  // untouched.
  if (auto ok = requireEwmhWindowManager(run); !ok) {
    return ok;
  }
  const std::string id = std::to_string(windowId);
  // "32a" declares the values as 32-bit atoms. -set replaces the whole property, so other states
  // held in _NET_WM_STATE are lost. The two calls are separate: if the second fails, the utility
  // type from the first stays set.
  for (const auto& arguments : {
           std::vector<std::string>{"-id", id, "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                                    "_NET_WM_WINDOW_TYPE", kUtilityType},
           std::vector<std::string>{"-id", id, "-f", "_NET_WM_STATE", "32a", "-set",
                                    "_NET_WM_STATE", kSkipTaskbar},
       }) {
    if (auto set = xprop(run, arguments); !set) {
      return std::unexpected(set.error());
    }
  }
  const auto properties = readBack(run, id);
  if (!properties) {
    return std::unexpected(properties.error());
  }
  // One missing mark is enough to fail, for instance when the type was kept but the state was
  // rewritten.
  if (properties->find(kUtilityType) == std::string::npos ||
      properties->find(kSkipTaskbar) == std::string::npos) {
    return std::unexpected(
        std::string("the window did not keep the utility type and skip-task-bar marks"));
  }
  return {};
}

std::expected<void, std::string> UnmarkWindowHidden(const ProcessRunner& run,
                                                    std::uint64_t windowId) {
  if (auto ok = requireWindow(windowId); !ok) {
    return ok;
  }
  const std::string id = std::to_string(windowId);
  // Deletes each property as a whole, not just the value set by MarkWindowHidden. No window
  // manager is required for this, so marks can be removed after it has gone.
  for (const char* property : {"_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"}) {
    if (auto removed = xprop(run, {"-id", id, "-remove", property}); !removed) {
      return std::unexpected(removed.error());
    }
  }
  const auto properties = readBack(run, id);
  if (!properties) {
    return std::unexpected(properties.error());
  }
  // One remaining mark is enough to fail. A window with just one of the two therefore counts
  // neither as marked nor as unmarked.
  if (properties->find(kUtilityType) != std::string::npos ||
      properties->find(kSkipTaskbar) != std::string::npos) {
    return std::unexpected(std::string("the window still carries the hiding marks"));
  }
  return {};
}

// A failed read-back also gives false, so false does not prove that the marks are gone;
// UnmarkWindowHidden reports that case as an error.
bool WindowMarkedHidden(const ProcessRunner& run, std::uint64_t windowId) {
  if (windowId == 0) {
    return false;
  }
  const auto properties = readBack(run, std::to_string(windowId));
  return properties && properties->find(kUtilityType) != std::string::npos &&
         properties->find(kSkipTaskbar) != std::string::npos;
}

} // namespace stealth
