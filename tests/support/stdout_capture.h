#pragma once

#include <string>

namespace testing_support {

// Sends this process's standard output to a temporary file until stop(), so tests can read the
// program's diagnostic lines.
class StdoutCapture {
public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns everything written meanwhile.
  std::string stop();

private:
  int savedFd_ = -1;
  std::string path_;
  bool stopped_ = false;
};

} // namespace testing_support
