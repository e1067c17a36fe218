#include "screenshot/area_selector.h"

#include "ocr/text_extractor.h"
#include "platform/process.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace screenshot {
namespace {

// Why the command did not succeed, in the words of a Go program's exec error; empty on success.
std::string runCaptureCommand() {
  // Only absolute PATH entries count: the working directory holds the capture file and must
  // never supply the command.
  const auto command = ocr::FindInSearchPath(kAreaCaptureCommand);
  if (!command) {
    return std::string("exec: \"") + kAreaCaptureCommand + "\": executable file not found in $PATH";
  }
  return platform::DescribeFailure(
      platform::RunProcess(*command, {"-i", "-s", kSelectionFileName}));
}

void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

} // namespace

void RunInvisibleAreaSelection(const std::function<void()>& onComplete) {
  std::error_code ignored;
  // A cancelled selection must not leave the previous capture to be taken for this one.
  std::filesystem::remove(kSelectionFileName, ignored);

  const std::string failure = runCaptureCommand();
  if (onComplete) {
    onComplete();
  }

  if (!failure.empty()) {
    writeLine("Invisible screenshot cancelled or failed: " + failure + "\n");
  } else if (!std::filesystem::exists(kSelectionFileName, ignored)) {
    writeLine("Invisible screenshot cancelled by user\n");
  } else {
    writeLine(std::string("Invisible screenshot captured: ") + kSelectionFileName + "\n");
  }
}

void StartInvisibleAreaSelection(std::function<void()> onComplete) {
  std::thread([onComplete = std::move(onComplete)] {
    RunInvisibleAreaSelection(onComplete);
  }).detach();
}

} // namespace screenshot
