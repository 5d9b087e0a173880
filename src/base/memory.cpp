#include "base/memory.h"

#include <malloc.h>

#include <chrono>

namespace tarnwell {

namespace {

// Blocks up to this size come from the heaps. The largest answers (a list of a few thousand
// tasks) stay below it; a block above it is rare enough to be mapped on its own.
constexpr int kMapThreshold = 32 * 1024 * 1024;

}  // namespace

void TuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  // A free that leaves more than this at the top of a heap hands it back at once. Higher
  // values saved another fifth of a list's CPU time but kept over 100 MiB resident after
  // a busy minute; ReleaseFreeMemory cannot reach the tops of the threads' heaps.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

size_t FreeHeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.fordblks;
}

bool ReleaseFreeMemory(size_t slack) {
  if (FreeHeapBytes() <= slack) return false;
  malloc_trim(0);
  return true;
}

FreeMemoryReleaser::FreeMemoryReleaser(size_t slack)
    : thread_([this, slack] {
        std::unique_lock<std::mutex> lock(mu_);
        while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
          lock.unlock();
          ReleaseFreeMemory(slack);
          lock.lock();
        }
      }) {}

FreeMemoryReleaser::~FreeMemoryReleaser() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace tarnwell
