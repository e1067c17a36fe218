#pragma once

// Area selection through the interactive `screencapture` command, which lets the user drag out a
// region without drawing anything and writes it to the capture file.

#include <functional>
#include <optional>
#include <string>

namespace screenshot {

// The capture file every capture flow shares, relative to the working directory.
inline constexpr const char* kSelectionFileName = "latest_screenshot.bmp";
inline constexpr const char* kAreaCaptureCommand = "screencapture";

// Where the area-capture command is run from: the installed helper in
// BINDIR/../libexec/tarnwhistle/ next to `programPath` (the running program by default), then
// the absolute entries of PATH. Nothing when neither has an executable one.
std::optional<std::string> FindAreaCaptureCommand(const std::string& programPath = {});

// Deletes the capture file, runs `screencapture -i -s latest_screenshot.bmp` (found by
// FindAreaCaptureCommand, no shell) until the user has finished or cancelled, calls `onComplete`
// (when set) and waits for it, and then writes one line about the command's outcome to standard
// output. Blocks for as long as the user takes.
void RunInvisibleAreaSelection(const std::function<void()>& onComplete);

// RunInvisibleAreaSelection in a background thread of its own; returns at once. Callers that
// keep their own pool of tasks can run RunInvisibleAreaSelection there instead.
void StartInvisibleAreaSelection(std::function<void()> onComplete);

} // namespace screenshot
