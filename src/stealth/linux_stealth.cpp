#include "stealth/linux_stealth.h"

namespace stealth {

const char* const kEnableWindowHidingScript =
    "\n\tWID=$(xdotool search --name \"Tarnwhistle\" | grep -Fx -e \"$1\" | head -1)"
    "\n\tif [ ! -z \"$WID\" ]; then"
    "\n\t\txprop -id $WID -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE "
    "_NET_WM_WINDOW_TYPE_UTILITY"
    "\n\t\txprop -id $WID -f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_SKIP_TASKBAR"
    "\n\tfi";

const char* const kDisableWindowHidingScript =
    "\n\tWID=$(xdotool search --name \"Tarnwhistle\" | grep -Fx -e \"$1\" | head -1)"
    "\n\tif [ ! -z \"$WID\" ]; then"
    "\n\t\txprop -id $WID -remove _NET_WM_WINDOW_TYPE"
    "\n\t\txprop -id $WID -remove _NET_WM_STATE"
    "\n\tfi";

std::expected<void, std::string> RunWindowScript(const ProcessRunner& run, const char* script,
                                                 std::uint64_t windowId) {
  const auto result = run("bash", {"-c", script, "bash", std::to_string(windowId)});
  if (Succeeded(result)) {
    return {};
  }
  return std::unexpected(platform::DescribeFailure(result));
}

} // namespace stealth
