// A file descriptor closed on every way out of a scope.
#pragma once

#include <unistd.h>

#include <utility>

namespace tarnwell {

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor over without closing it; -1 is held afterwards.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace tarnwell
