/*
 * Counts requests per route and renders the totals as Prometheus text. The constructor creates the
 * shared slot for unmatched requests, Bind puts the route slots in front of it, RequestFinished
 * adds to the slot that SlotOf picks, and Render reads the counters. Bind rebuilds the vector
 * without a lock, so it must finish before requests are recorded or rendered. Counters are loaded
 * one by one while others may change them, so a rendering is not a single consistent snapshot.
 */
#include "web/metrics.h"

#include <cstdio>

#include "web/router.h"

namespace tarnwell::web {

Metrics::Metrics() {
  auto unmatched = std::make_unique<Slot>();
  unmatched->pattern = "unmatched";
  slots_.push_back(std::move(unmatched));
}

void Metrics::Bind(const Engine& engine) {
  auto unmatched = std::move(slots_.back());
  slots_.clear();
  // A route's position in RouteList must equal its index, because SlotOf uses that index directly.
  for (const auto& [method, pattern] : engine.RouteList()) {
    auto slot = std::make_unique<Slot>();
    slot->method = std::string(method);
    slot->pattern = std::string(pattern);
    slots_.push_back(std::move(slot));
  }
  slots_.push_back(std::move(unmatched));
}

Metrics::Slot& Metrics::SlotOf(const Route* route) {
  // The constructor's slot keeps size() at least 1, so the subtraction cannot wrap; before Bind
  // the limit is 0 and all requests land in the last slot.
  if (route != nullptr && route->index < slots_.size() - 1) return *slots_[route->index];
  return *slots_.back();
}

void Metrics::RequestFinished(const Route* route, int status, std::chrono::nanoseconds latency) {
  in_flight_.fetch_sub(1, std::memory_order_relaxed);
  Slot& slot = SlotOf(route);
  // 404 gives 4; anything outside 100 to 599 goes to class 0, which keeps the index within
  // by_class.
  const int cls = status >= 100 && status < 600 ? status / 100 : 0;
  slot.by_class[static_cast<size_t>(cls)].fetch_add(1, std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(latency).count();
  // Finds the first bound not below the latency: 0.003 s stops at index 2 (0.005), and 5 s runs on
  // to index 11, the +Inf bucket.
  size_t b = 0;
  while (b < kBuckets.size() && seconds > kBuckets[b]) ++b;
  slot.buckets[b].fetch_add(1, std::memory_order_relaxed);
  slot.latency_ns.fetch_add(static_cast<uint64_t>(latency.count()), std::memory_order_relaxed);
}

std::string PrometheusLabel(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The input is walked once, so the backslashes added here are not escaped again.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Metrics::Render() const {
  std::string out;
  char num[64];
  auto labels = [](const Slot& s) {
    std::string l = "route=\"" + PrometheusLabel(s.pattern) + "\"";
    if (!s.method.empty()) l = "method=\"" + PrometheusLabel(s.method) + "\"," + l;
    return l;
  };
  out +=
      "# HELP tarnwell_http_requests_total Requests answered, by route pattern, method and "
      "status class (\"none\": the connection ended before the answer).\n"
      "# TYPE tarnwell_http_requests_total counter\n";
  // Indexed by the class that RequestFinished stored, so order and length must follow by_class.
  static const char* kClasses[] = {"none", "1xx", "2xx", "3xx", "4xx", "5xx"};
  for (const auto& s : slots_) {
    for (size_t c = 0; c < s->by_class.size(); ++c) {
      const uint64_t n = s->by_class[c].load(std::memory_order_relaxed);
      if (n == 0) continue;
      out += "tarnwell_http_requests_total{" + labels(*s) + ",status=\"" + kClasses[c] + "\"} " +
             std::to_string(n) + "\n";
    }
  }
  out +=
      "# HELP tarnwell_http_request_duration_seconds From the request head to the last byte of "
      "the answer, by route pattern.\n"
      "# TYPE tarnwell_http_request_duration_seconds histogram\n";
  for (const auto& s : slots_) {
    uint64_t cumulative = 0;
    // This first pass only detects routes without finished requests, which are left out.
    for (size_t b = 0; b < s->buckets.size(); ++b) cumulative += s->buckets[b].load();
    if (cumulative == 0) continue;
    cumulative = 0;
    // Slots hold separate counts, but the format wants running totals: counts of 2, 1, 0 print as
    // 2, 3, 3.
    for (size_t b = 0; b < s->buckets.size(); ++b) {
      cumulative += s->buckets[b].load(std::memory_order_relaxed);
      std::string le = "+Inf";
      if (b < kBuckets.size()) {
        std::snprintf(num, sizeof num, "%g", kBuckets[b]);
        le = num;
      }
      out += "tarnwell_http_request_duration_seconds_bucket{" + labels(*s) + ",le=\"" + le +
             "\"} " + std::to_string(cumulative) + "\n";
    }
    std::snprintf(num, sizeof num, "%.9f",
                  static_cast<double>(s->latency_ns.load(std::memory_order_relaxed)) / 1e9);
    out += "tarnwell_http_request_duration_seconds_sum{" + labels(*s) + "} " + num + "\n";
    // Reuses the running total, so the count equals the +Inf bucket even if requests finish
    // meanwhile.
    out += "tarnwell_http_request_duration_seconds_count{" + labels(*s) + "} " +
           std::to_string(cumulative) + "\n";
  }
  // Also writes the byte counters: the metric type is an argument.
  auto gauge = [&](const char* name, const char* help, const char* type, int64_t value) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
           name + " " + std::to_string(value) + "\n";
  };
  gauge("tarnwell_http_requests_in_flight", "Requests read and not yet answered.", "gauge",
        in_flight_.load(std::memory_order_relaxed));
  gauge("tarnwell_http_open_connections", "Client connections open now.", "gauge",
        connections_.load(std::memory_order_relaxed));
  gauge("tarnwell_http_received_bytes_total", "Request body bytes read (uploads among them).",
        "counter", static_cast<int64_t>(bytes_in_.load(std::memory_order_relaxed)));
  gauge("tarnwell_http_sent_bytes_total",
        "Answer bytes written, heads included (downloads among them).", "counter",
        static_cast<int64_t>(bytes_out_.load(std::memory_order_relaxed)));
  return out;
}

}  // namespace tarnwell::web
