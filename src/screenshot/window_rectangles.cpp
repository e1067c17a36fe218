/*
 * Asks the X server about a list of windows over a connection opened for each call. One function
 * polls until none of the windows shows any more, the other reports where the viewable ones lie,
 * frames included. Each query waits for its own reply, and a window that vanishes meanwhile counts
 * as not showing or is left out, so it does not fail the whole call.
 */
#include "screenshot/capture.h"
#include "screenshot/x11_connection.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

namespace screenshot {
namespace {

using detail::Reply;

// The argument 1 asks for an existing atom only. If no client has created the name, the result is
// XCB_ATOM_NONE, which frameExtents answers with zeros.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Left, right, top and bottom of the frame the window manager drew around `window`.
std::array<std::uint32_t, 4> frameExtents(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property) {
  std::array<std::uint32_t, 4> extents{};
  if (property == XCB_ATOM_NONE) {
    return extents;
  }
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 4),
      nullptr));
  // Only four 32-bit values, 16 bytes together, are accepted. With anything else the extents stay
  // zero and the rectangle covers the bare window.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 16) {
    std::memcpy(extents.data(), xcb_get_property_value(reply.get()), 16);
  }
  return extents;
}

// The window's ancestor that is a child of the root: the window manager's frame, or the window
// itself when it has none (or was given back to the root). XCB_WINDOW_NONE when it is gone.
xcb_window_t topLevelOf(xcb_connection_t* connection, xcb_window_t window) {
  // Every level costs a round trip, and the bound ends the walk after 16 of them with the ancestor
  // reached so far.
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) {
      return XCB_WINDOW_NONE;
    }
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
      return window;
    }
    window = tree->parent;
  }
  return window;
}

// Viewable means that the window and all its ancestors are mapped, so a mapped window inside an
// unmapped frame does not count.
bool showing(xcb_connection_t* connection, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

bool WaitUntilWindowsOffScreen(const std::vector<std::uint32_t>& windows,
                               std::chrono::milliseconds limit, const std::string& displayName) {
  auto connection = detail::X11Connection::Open(displayName);
  if (!connection) {
    return false;
  }
  xcb_connection_t* c = connection->get();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool anyShowing = false;
    for (const std::uint32_t window : windows) {
      // The frame is checked as well as the window, because it can stay mapped after the window
      // inside it has been unmapped.
      const xcb_window_t top = topLevelOf(c, window);
      anyShowing =
          anyShowing || (top != XCB_WINDOW_NONE && (showing(c, window) || showing(c, top)));
    }
    if (!anyShowing) {
      return true;
    }
    // The deadline is tested after a full look at the windows, so a limit of zero still gets one
    // check.
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::expected<std::vector<Rectangle>, std::string>
ViewableWindowRectangles(const std::vector<std::uint32_t>& windows,
                         const std::string& displayName) {
  auto connection = detail::X11Connection::Open(displayName);
  if (!connection) {
    return std::unexpected(connection.error());
  }
  xcb_connection_t* c = connection->get();
  const xcb_atom_t extentsAtom = internAtom(c, "_NET_FRAME_EXTENTS");
  std::vector<Rectangle> rectangles;
  // Skipped windows leave no placeholder, so the result can be shorter than the input and its
  // indexes need not match.
  for (const std::uint32_t window : windows) {
    // A window that is gone or never existed answers with an error and is left out.
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      continue;
    }
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // The geometry's own x and y are relative to the parent, which may be a frame, so the window's
    // corner is translated to root coordinates instead.
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, connection->root(), 0, 0), nullptr));
    if (!geometry || !origin) {
      continue;
    }
    const auto [left, right, top, bottom] = frameExtents(c, window, extentsAtom);
    // A window of 800x600 at 105,130 with extents 5, 5, 30 and 5 becomes 810x635 at 100,100.
    rectangles.push_back({origin->dst_x - static_cast<int>(left),
                          origin->dst_y - static_cast<int>(top),
                          geometry->width + static_cast<int>(left + right),
                          geometry->height + static_cast<int>(top + bottom)});
  }
  return rectangles;
}

} // namespace screenshot
