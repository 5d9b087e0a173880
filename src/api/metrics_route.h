// GET /metrics (TARNWELL_METRICS=1): the server's request metrics and the store's, in the
// Prometheus text format.
#pragma once

#include <memory>

#include "web/context.h"
#include "web/metrics.h"

namespace tarnwell::api {

web::Handler MetricsRoute(std::shared_ptr<const web::Metrics> metrics);

}  // namespace tarnwell::api
