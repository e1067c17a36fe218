#pragma once

// The interactive part of the area-capture command: the user drags out a region while this
// process holds the pointer and the keyboard.

#include "screenshot/capture.h"
#include "screenshot/x11_connection.h"

#include <chrono>
#include <expected>
#include <string>

namespace screencapture {

struct SelectionOptions {
  // Another program (a menu, a window manager key binding) may hold a grab for a moment; past
  // this the selection gives up instead of waiting on a grab it may never get.
  std::chrono::milliseconds grabPatience{1500};
};

// Grabs pointer and keyboard on `connection`'s root window with a crosshair cursor and waits for
// a left-button drag. Escape, a right click, a drag that encloses no pixel, a grab that cannot be
// taken or a lost connection end it with the reason. Every grab is released, and the server has
// processed the release, before this returns, whichever way it ends.
std::expected<screenshot::Rectangle, std::string>
SelectArea(const screenshot::detail::X11Connection& connection,
           const SelectionOptions& options = {});

} // namespace screencapture
