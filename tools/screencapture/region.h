#pragma once

// The pure decisions of the area-capture command: what its arguments mean and which rectangle a
// drag selects.

#include "screenshot/capture.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace screencapture {

inline constexpr std::string_view kUsage = "usage: screencapture -i -s FILE";

// The output file when the arguments (without the program name) are exactly "-i", "-s", FILE;
// nothing otherwise. FILE may not be empty.
std::optional<std::string> OutputFileFromArguments(std::span<const char* const> arguments);

struct Point {
  int x = 0;
  int y = 0;
};

// The region between the points where the button went down and where it came up, whichever way
// the drag went, clipped to a screen of screenWidth × screenHeight. Its edges run along the two
// points, so it covers |dx| × |dy| pixels: a click without movement, or a drag along a line,
// selects nothing.
std::optional<screenshot::Rectangle> RegionBetween(Point press, Point release, int screenWidth,
                                                   int screenHeight);

} // namespace screencapture
