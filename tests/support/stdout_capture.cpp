/*
 * Redirects standard output at the descriptor level, so writes that bypass stdio are caught too,
 * until stop() or the destructor undoes it.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "support/temp_home.h"

namespace testing_support {

StdoutCapture::StdoutCapture() {
  // Text buffered before the capture belongs to the old output, not the file.
  std::fflush(stdout);
  char name[] = "/tmp/tarnwhistle-stdout-XXXXXX";
  const int fd = mkstemp(name);
  path_ = name;
  savedFd_ = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

StdoutCapture::~StdoutCapture() {
  stop();
}

std::string StdoutCapture::stop() {
  if (stopped_) {
    return {};
  }
  stopped_ = true;
  // Flushed before the switch back, or buffered text would miss the file.
  std::fflush(stdout);
  dup2(savedFd_, STDOUT_FILENO);
  close(savedFd_);
  std::string content = ReadFileOrEmpty(path_);
  unlink(path_.c_str());
  return content;
}

} // namespace testing_support
