#pragma once

// Captures on Wayland: the picture of every output that the desktop's screenshot portal gives,
// waited for in a capture task so the UI thread never waits on the desktop.

#include <QImage>
#include <QRect>
#include <expected>
#include <string>

namespace app {

// Why no picture came: `panel` is the whole panel text to show, empty when the user stopped the
// request (Stop has said so already); `cancelled` when the user said no to the desktop.
struct NoPicture {
  std::string panel;
  bool cancelled = false;
};

// In a capture task: asks the desktop for a picture of all outputs and waits until it answers,
// the request is stopped or superseded, or kDesktopPatience passes. A desktop may ask the user
// first, so the wait is long.
std::expected<QImage, NoPicture> takeDesktopPicture();

// UI thread: the output the user is at, as the compositor placed our main window on it (a
// Wayland client learns nothing of the pointer outside its own windows), and where all outputs
// lie together, in the same logical coordinates. An empty output when this is not known.
struct OutputPlace {
  QRect output;
  QRect desktop;
};
OutputPlace currentOutputPlace();

// In a capture task: `part` of `picture` (the whole output or the selected area, in the picture's
// pixels) stored as the capture file. The error is the panel text.
std::expected<void, std::string> storeDesktopPicture(const QImage& picture, const QRect& part);

} // namespace app
