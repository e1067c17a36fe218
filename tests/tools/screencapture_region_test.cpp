// Which rectangle a press and a release select, away from any X server: the corners the pointer
// cannot reach under X (outside the screen) still give a region inside it.

#include "region.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using screencapture::Point;
using screenshot::Rectangle;

TEST(RegionBetween, SpansThePointsInAnyOrderAndClipsToTheScreen) {
  struct Case {
    Point press, release;
    std::optional<Rectangle> expected;
  };
  const std::vector<Case> cases = {
      {{10, 20}, {30, 50}, Rectangle{10, 20, 20, 30}},
      {{30, 50}, {10, 20}, Rectangle{10, 20, 20, 30}},
      {{30, 20}, {10, 50}, Rectangle{10, 20, 20, 30}},
      {{-40, -5}, {25, 15}, Rectangle{0, 0, 25, 15}},
      {{90, 70}, {150, 130}, Rectangle{90, 70, 10, 30}},
      {{-10, -10}, {500, 500}, Rectangle{0, 0, 100, 100}},
      {{10, 10}, {10, 10}, std::nullopt},
      {{10, 10}, {60, 10}, std::nullopt},
      {{110, 10}, {150, 40}, std::nullopt}, // wholly off the screen
      {{-30, 10}, {-5, 40}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.press.x << "," << c.press.y << " -> " << c.release.x << "," << c.release.y);
    EXPECT_EQ(screencapture::RegionBetween(c.press, c.release, 100, 100), c.expected);
  }
}

} // namespace
