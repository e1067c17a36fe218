/*
 * Answers from two sources: environment variables, which can be read before the application object
 * exists, and Qt's platform name, which is settled once it does.
 */
#include "ui/window_system.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace ui {

bool waylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* session = std::getenv("XDG_SESSION_TYPE");
  return display != nullptr && *display != '\0' && session != nullptr &&
         std::strcmp(session, "wayland") == 0;
}

bool onWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool x11InsideWayland() {
  return QGuiApplication::platformName() == QLatin1String("xcb") && waylandSession();
}

void preferNativePlatform() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (waylandSession() && (chosen == nullptr || *chosen == '\0')) {
    // Overwriting matters because a variable that is set but empty would otherwise be kept.
    setenv("QT_QPA_PLATFORM", "wayland;xcb", /*overwrite=*/1);
  }
}

} // namespace ui
