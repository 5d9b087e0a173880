/*
 * Points a descriptor at a temporary file with dup2 and keeps a duplicate of its old target.
 * Restoring closes that duplicate and marks it -1, so a second stop, or destruction after a stop,
 * changes nothing.
 */
#include "support/fd_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarnwell::testing {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  char tmpl[] = "/tmp/tarnwell-capture-XXXXXX";
  int out = mkstemp(tmpl);
  path_ = tmpl;
  // Text still buffered belongs to the old target, so it must leave before the switch.
  std::fflush(nullptr);
  saved_ = dup(fd_);
  dup2(out, fd_);
  close(out);
}

CaptureFd::~CaptureFd() {
  Restore();
  unlink(path_.c_str());
}

std::string CaptureFd::Text() const {
  std::fflush(nullptr);
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string CaptureFd::Stop() {
  Restore();
  return Text();
}

void CaptureFd::Restore() {
  if (saved_ < 0) return;
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
}

}  // namespace tarnwell::testing
