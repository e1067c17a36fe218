#pragma once

// The "Retry" button beside the output panel. A failed request's text comes with it; pressing it
// sends the same request again. Whatever the panel shows next withdraws it. UI thread only.

#include <functional>

class QPushButton;

namespace app {

// The button, hidden until a failure offers it. One per window; the newest one is used.
QPushButton* createRetryButton();

// Right after a failure's text went into the panel: shows the button, which runs `again`.
void offerRetry(std::function<void()> again);

// The panel shows something else: the offer ends.
void withdrawRetry();

} // namespace app
