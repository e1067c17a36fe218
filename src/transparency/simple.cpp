/*
 * Brings a level into range and decides whether it calls for a redraw.
 */
#include "transparency/simple.h"

#include <algorithm>
#include <cmath>

namespace transparency {

float ClampTransparency(float alpha) {
  // Comparisons with NaN are false, so std::clamp would return it unchanged.
  if (std::isnan(alpha)) {
    return kOpaque;
  }
  return std::clamp(alpha, kMostTransparent, kOpaque);
}

bool NeedsRedraw(float alpha) {
  return alpha < kRedrawBelow;
}

} // namespace transparency
