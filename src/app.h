// The HTTP engine of the server: the three global layers and the route table.
#pragma once

#include <memory>
#include <string>

#include "base/config.h"
#include "web/metrics.h"
#include "web/router.h"

namespace tarnwell {

struct AppSettings {
  Config config;
  std::string signing_key;  // the resolved token signing key
  bool log_colors = false;  // colour the access log (standard output is a terminal)
  // With TARNWELL_METRICS: the counters the server records into (give the same to its
  // ServerOptions) and GET /metrics renders. Null: no /metrics route.
  std::shared_ptr<web::Metrics> metrics;
};

// Builds the engine: access log, recovery, cross-origin layer, then the static uploads
// route, the health check and the API routes with their guards.
std::unique_ptr<web::Engine> BuildEngine(const AppSettings& settings);

}  // namespace tarnwell
