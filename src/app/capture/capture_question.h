#pragma once

// The user's own question sent with a capture: what the question box holds when a capture starts
// goes with the picture in place of the capture's own prompt.

#include "app/capture/capture_tasks.h"

namespace app {

// UI thread. The services for a capture task, with the question box's text as its question
// (the box is then emptied). A box with nothing but blank space keeps it, and the capture keeps
// its own prompt.
capture_tasks::Services servicesForCapture();

// Any thread: a capture that ended without a picture (a cancelled selection) gives its question
// back to the box, unless the user has typed something new there meanwhile.
void giveBackCaptureQuestion(const capture_tasks::Services& services);

} // namespace app
