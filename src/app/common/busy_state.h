#pragma once

// What the window shows while a model request runs: the seconds elapsed after the progress
// text, a busy cursor over the panel, and the Stop button. UI thread only.

#include <QString>
#include <cstdint>

class QPushButton;

namespace app::busy_state {

// The Stop button, hidden until a request runs. One per window; the newest one is used.
QPushButton* createStopButton();

void requestStarted(std::uint64_t id);
// Ends the busy state when `id` is the request it shows.
void requestFinished(std::uint64_t id);
// The panel now shows `text`; a `progress` text gets the elapsed seconds while the request runs.
void panelShown(const QString& text, bool progress);

} // namespace app::busy_state
