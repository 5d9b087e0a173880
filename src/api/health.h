// Readiness: whether the store answers, for load balancers and orchestrators.
#pragma once

#include "web/context.h"

namespace tarnwell::api {

// GET /health/ready: 200 {"database":"ok","status":"ok"} when one read of the store succeeds
// within a second, else 503 {"database":"<what failed>","status":"unavailable"}.
void Ready(web::Context& c);

}  // namespace tarnwell::api
