#pragma once

// Whether what a request brings may be kept in the history: the user's "Keep History" and
// Privacy Mode's pause. Requests read it once, when they start, so it lives below everything
// that starts one; the history itself stores the choice.

namespace app {

// The user's choice in force ("Keep History", on unless switched off). Read on any thread,
// written on the UI thread.
bool keepHistory();
void keepHistoryInForce(bool on);
// Privacy Mode stores nothing while it is on. UI thread.
void pauseHistoryForPrivacy(bool privacyOn);
// Whether a request starting now may be kept: "Keep History" on and Privacy Mode off. Any thread;
// read once, when a request starts.
bool historyKeepsNow();

} // namespace app
