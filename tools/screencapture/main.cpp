// screencapture -i -s FILE: lets the user drag out a region of the X screen with the left button
// and writes it to FILE as a 24-bit BMP. Nothing is drawn while dragging, so the selection leaves
// no trace in screen recordings; the pointer shows a crosshair. Escape or a right click cancels.
//
// Exit status: 0 with FILE written; 1 when cancelled or failed, with no FILE created; 2 for
// wrong arguments.

#include "pointer_selection.h"
#include "region.h"

#include "screenshot/capture.h"

#include <cstdio>
#include <span>
#include <string>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "screencapture: %s\n", message.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argc > 0 ? argv + 1 : argv,
                                               argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  const auto file = screencapture::OutputFileFromArguments(arguments);
  if (!file) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(screencapture::kUsage.size()),
                 screencapture::kUsage.data());
    return 2;
  }

  auto connection = screenshot::detail::X11Connection::Open({});
  if (!connection) {
    return fail(connection.error());
  }
  // Returns with every grab released, so nothing below can leave the desktop locked.
  const auto region = screencapture::SelectArea(*connection);
  if (!region) {
    return fail(region.error());
  }
  const auto image = screenshot::CaptureRectangle(*region);
  if (!image) {
    return fail("screen capture failed: " + image.error());
  }
  // Written beside FILE and renamed over it, so a failure never leaves a partial picture that
  // would be taken for a selection.
  if (auto written = screenshot::WriteBmpFileAtomically(*file, *image); !written) {
    return fail(written.error().message);
  }
  return 0;
}
