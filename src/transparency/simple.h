#pragma once

namespace transparency {

// See-through levels run from 0.1 (most transparent) to 1.0 (opaque).
inline constexpr float kMostTransparent = 0.1F;
inline constexpr float kOpaque = 1.0F;
// Below this level the window is asked to redraw; X11 without a compositor cannot show more.
inline constexpr float kRedrawBelow = 0.5F;

// Brings any level into range. A level that is not a number counts as opaque, so a bad value
// can never leave the window in an undefined state.
float ClampTransparency(float alpha);

// Whether applying `alpha` (already clamped) asks the window to redraw its content.
bool NeedsRedraw(float alpha);

} // namespace transparency
