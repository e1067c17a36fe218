#pragma once

// Area selection on Wayland, where no client may watch the pointer outside its own windows: the
// desktop's still picture fills every output, one frameless full-screen window each, and the user
// drags a rectangle over it, drawn with its size in pixels. Release or Enter takes it; Escape or
// a right click cancels.

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "app/capture/desktop_picture.h"

namespace app {

struct AreaOverlay;

// UI thread. Shows `picture` (every output, as the desktop gave it; `place` says where the
// outputs lie) and calls `chosen` once with the selected area in the picture's pixels, or nothing
// when the user cancelled. The windows close themselves after that; closeAreaOverlay closes them
// early (Stop), without calling `chosen`.
std::shared_ptr<AreaOverlay> showAreaOverlay(const QImage& picture, const OutputPlace& place,
                                             std::function<void(std::optional<QRect>)> chosen);
void closeAreaOverlay(AreaOverlay& overlay);

} // namespace app
