/*
 * Maps the desktop names in XDG_CURRENT_DESKTOP to a portal backend package through a fixed table,
 * ignoring case. Entries are tried in the order of the list and the first one the table knows
 * decides.
 */
#include "setup/screenshot_portal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <ranges>

namespace setup {
namespace {

struct Backend {
  std::string_view desktop; // lower case, as one entry of XDG_CURRENT_DESKTOP
  std::string_view package;
};

// The wlroots compositors share one backend.
constexpr std::array kBackends{
    Backend{"gnome", "xdg-desktop-portal-gnome"},  Backend{"kde", "xdg-desktop-portal-kde"},
    Backend{"sway", "xdg-desktop-portal-wlr"},     Backend{"wlroots", "xdg-desktop-portal-wlr"},
    Backend{"river", "xdg-desktop-portal-wlr"},    Backend{"wayfire", "xdg-desktop-portal-wlr"},
    Backend{"hyprland", "xdg-desktop-portal-wlr"},
};

std::string lowered(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

} // namespace

std::string PortalBackendPackage(std::string_view currentDesktop) {
  // With "ubuntu:GNOME", "ubuntu" matches no row, then "GNOME" is lowered to "gnome" and gives
  // xdg-desktop-portal-gnome.
  for (const auto entry : std::views::split(currentDesktop, ':')) {
    const std::string name = lowered(std::string_view(entry.begin(), entry.end()));
    for (const Backend& backend : kBackends) {
      if (name == backend.desktop) {
        return std::string(backend.package);
      }
    }
  }
  return "xdg-desktop-portal-gnome, xdg-desktop-portal-kde or xdg-desktop-portal-wlr";
}

std::string PortalBackendPackage() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // An unset variable becomes an empty list, since a string_view must not be built from a null
  // pointer.
  return PortalBackendPackage(desktop != nullptr ? desktop : "");
}

} // namespace setup
