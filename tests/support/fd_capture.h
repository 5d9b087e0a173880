// Capture of what the process itself writes to a file descriptor, for the tests that read
// the logs and the tools' output.
#pragma once

#include <string>

namespace tarnwell::testing {

// Redirects a file descriptor (1 or 2) into a temporary file from construction until Stop()
// or destruction. The file is removed by the destructor.
class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  // Everything captured so far (the capture goes on).
  std::string Text() const;
  // Gives the descriptor back and returns everything captured; again, the same text.
  std::string Stop();

 private:
  void Restore();

  int fd_;
  int saved_ = -1;
  std::string path_;
};

}  // namespace tarnwell::testing
