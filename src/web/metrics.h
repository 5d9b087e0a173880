// Request metrics of the server in the Prometheus text format (TARNWELL_METRICS=1): requests
// by route pattern, method and status class, a latency histogram per route, requests in
// flight, bytes in and out, open connections. Relaxed atomic counters only, so recording
// costs a few uncontended-cache-line increments per request.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwell::web {

class Engine;
struct Route;

class Metrics {
 public:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 11> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,   0.25,   0.5,   1,    2.5};

  Metrics();
  // One slot per route of `engine`, once every route is registered and before the first
  // request; requests that match none (404s, trailing-slash redirects) share one more.
  void Bind(const Engine& engine);

  void RequestStarted() { in_flight_.fetch_add(1, std::memory_order_relaxed); }
  // `route` null: matched no route. `status` 0: the answer was never written.
  void RequestFinished(const Route* route, int status, std::chrono::nanoseconds latency);
  void BytesReceived(uint64_t n) { bytes_in_.fetch_add(n, std::memory_order_relaxed); }
  void BytesSent(uint64_t n) { bytes_out_.fetch_add(n, std::memory_order_relaxed); }
  void ConnectionOpened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

  // Everything above in the text exposition format (version 0.0.4).
  std::string Render() const;

 private:
  struct Slot {
    std::string method;
    std::string pattern;
    std::array<std::atomic<uint64_t>, 6> by_class{};                   // 1xx..5xx, and 0: no answer
    std::array<std::atomic<uint64_t>, kBuckets.size() + 1> buckets{};  // the last: +Inf
    std::atomic<uint64_t> latency_ns{0};
  };
  Slot& SlotOf(const Route* route);

  std::vector<std::unique_ptr<Slot>> slots_;  // by route index; the last: unmatched
  std::atomic<int64_t> in_flight_{0};
  std::atomic<int64_t> connections_{0};
  std::atomic<uint64_t> bytes_in_{0};
  std::atomic<uint64_t> bytes_out_{0};
};

// A Prometheus label value: backslash, double quote and line break escaped.
std::string PrometheusLabel(std::string_view value);

}  // namespace tarnwell::web
