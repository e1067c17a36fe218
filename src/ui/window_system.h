#pragma once

// Which window system the program draws on, for the few features that differ between them.

namespace ui {

// The desktop session is a Wayland one (WAYLAND_DISPLAY set, XDG_SESSION_TYPE=wayland).
bool waylandSession();

// UI thread, after QApplication: the program runs on Qt's Wayland platform, so captures go
// through the desktop's screenshot portal and X11's window tricks are out of reach.
bool onWayland();

// UI thread, after QApplication: forced onto X11 (QT_QPA_PLATFORM=xcb) inside a Wayland session,
// where captures through Xwayland see only other X11 windows.
bool x11InsideWayland();

// Before QApplication, before any thread starts: Qt's Wayland platform on a Wayland session
// (with X11 as the fallback), unless QT_QPA_PLATFORM already chose.
void preferNativePlatform();

} // namespace ui
