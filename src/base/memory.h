// The allocator's policy for this server. A task list builds and frees several megabytes of
// records and JSON per request; left to a low mapping threshold, every one of those blocks
// is mapped, faulted in page by page and unmapped again, with a TLB shootdown on each core
// the process runs on, which costs more than writing the list. So blocks come from the
// threads' heaps and are reused; a heap's top past 1 MiB goes back to the system when freed,
// and a thread hands back the free blocks inside the heaps once a second when more than a
// few MiB of them are left over, so that an idle server returns to its idle size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tarnwell {

// Sets the allocator's thresholds (once, before the threads start).
void TuneAllocator();

// The bytes the allocator holds free in its heaps.
size_t FreeHeapBytes();

// Hands free heap memory back to the system when more than `slack` bytes are free; true
// when it did.
bool ReleaseFreeMemory(size_t slack);

// Calls ReleaseFreeMemory once a second until destroyed.
class FreeMemoryReleaser {
 public:
  explicit FreeMemoryReleaser(size_t slack);
  ~FreeMemoryReleaser();
  FreeMemoryReleaser(const FreeMemoryReleaser&) = delete;
  FreeMemoryReleaser& operator=(const FreeMemoryReleaser&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tarnwell
