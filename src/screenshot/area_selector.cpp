#include "screenshot/area_selector.h"

#include "ocr/text_extractor.h"
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace screenshot {
namespace {

std::string runningProgram() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Why the command did not succeed, in the words of a Go program's exec error; empty on success.
std::string runCaptureCommand() {
  const auto command = FindAreaCaptureCommand();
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

std::optional<std::string> FindAreaCaptureCommand(const std::string& programPath) {
  const std::string program = programPath.empty() ? runningProgram() : programPath;
  if (!program.empty() && program.front() == '/') {
    // An installed tree keeps the helper out of PATH; it lives at a fixed place relative to the
    // program wherever the tree was installed or unpacked.
    const auto helper = (std::filesystem::path(program).parent_path() /
                         TARNWHISTLE_HELPER_DIR_FROM_BIN / kAreaCaptureCommand)
                            .lexically_normal();
    if (::access(helper.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(helper)) {
      return helper.string();
    }
  }
  // Only absolute PATH entries count: the working directory holds the capture file and must
  // never supply the command.
  return ocr::FindInSearchPath(kAreaCaptureCommand);
}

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
