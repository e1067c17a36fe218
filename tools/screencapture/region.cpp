/*
 * Checks the command line for its one accepted form and turns the two ends of a drag into a
 * rectangle on the screen, answering nullopt when either is unusable.
 */
#include "region.h"

#include <algorithm>

namespace screencapture {

std::optional<std::string> OutputFileFromArguments(std::span<const char* const> arguments) {
  if (arguments.size() != 3 || std::string_view(arguments[0]) != "-i" ||
      std::string_view(arguments[1]) != "-s" || *arguments[2] == '\0') {
    return std::nullopt;
  }
  return std::string(arguments[2]);
}

// Works for any drag direction. The right and bottom edges are exclusive: from (300, 200) to (100,
// 50) gives 200 x 150 at (100, 50), and a purely horizontal drag gives nothing.
std::optional<screenshot::Rectangle> RegionBetween(Point press, Point release, int screenWidth,
                                                   int screenHeight) {
  const int left = std::clamp(std::min(press.x, release.x), 0, std::max(screenWidth, 0));
  const int right = std::clamp(std::max(press.x, release.x), 0, std::max(screenWidth, 0));
  const int top = std::clamp(std::min(press.y, release.y), 0, std::max(screenHeight, 0));
  const int bottom = std::clamp(std::max(press.y, release.y), 0, std::max(screenHeight, 0));
  if (right <= left || bottom <= top) {
    return std::nullopt;
  }
  return screenshot::Rectangle{left, top, right - left, bottom - top};
}

} // namespace screencapture
