// virtual_pointer WIDTHxHEIGHT STEP...: drives the Wayland compositor's pointer as a mouse would,
// through the wlroots virtual-pointer protocol, in a headless session that has no input device.
// WIDTHxHEIGHT is the whole output layout; each STEP is one of
//   move X Y      the pointer to X,Y of the layout, in 10 steps (a drag shows as motion)
//   press, release, right   the left button down or up, a right click
//   wait MS       a pause
// Exits 0 when every step reached the compositor; 2 on a bad STEP, 1 without the protocol.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr std::uint32_t kLeftButton = 0x110; // BTN_LEFT
constexpr std::uint32_t kRightButton = 0x111;

zwlr_virtual_pointer_manager_v1* manager = nullptr;

void announced(void*, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void removed(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{announced, removed};

std::uint32_t now() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

} // namespace

int main(int argc, char** argv) {
  unsigned width = 0;
  unsigned height = 0;
  if (argc < 2 || std::sscanf(argv[1], "%ux%u", &width, &height) != 2 || width == 0 ||
      height == 0) {
    std::fprintf(stderr, "usage: virtual_pointer WIDTHxHEIGHT STEP...\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "virtual_pointer: no Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, nullptr);
  wl_display_roundtrip(display);
  if (manager == nullptr) {
    std::fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
  unsigned x = 0;
  unsigned y = 0;
  const auto sendAndWait = [&] {
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  };
  const auto click = [&](std::uint32_t button, bool down) {
    zwlr_virtual_pointer_v1_button(pointer, now(), button,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
    sendAndWait();
  };
  int status = 0;
  for (int i = 2; i < argc && status == 0; ++i) {
    const std::string step = argv[i];
    if (step == "move" && i + 2 < argc) {
      const unsigned toX = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      const unsigned toY = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      for (int part = 1; part <= 10; ++part) {
        const auto along = [part](unsigned from, unsigned to) {
          return static_cast<unsigned>(from + (static_cast<double>(to) - from) * part / 10);
        };
        zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), along(x, toX), along(y, toY), width,
                                                height);
        sendAndWait();
      }
      x = toX;
      y = toY;
    } else if (step == "press" || step == "release") {
      click(kLeftButton, step == "press");
    } else if (step == "right") {
      click(kRightButton, true);
      click(kRightButton, false);
    } else if (step == "wait" && i + 1 < argc) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr, "virtual_pointer: bad step %s\n", step.c_str());
      status = 2;
    }
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(manager);
  wl_registry_destroy(registry);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return status;
}
