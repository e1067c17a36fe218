#pragma once

// What a Wayland desktop needs for Tarnwhistle's captures: xdg-desktop-portal with a backend that
// offers its Screenshot interface, which comes in a package of each desktop's own.

#include <string>
#include <string_view>

namespace setup {

// The Debian package of the portal backend for the desktop named by XDG_CURRENT_DESKTOP (a
// colon-separated list such as "ubuntu:GNOME"): xdg-desktop-portal-gnome, -kde or -wlr; all three,
// "or"-joined, for a desktop this does not know.
std::string PortalBackendPackage(std::string_view currentDesktop);

// The same for this session's XDG_CURRENT_DESKTOP.
std::string PortalBackendPackage();

} // namespace setup
