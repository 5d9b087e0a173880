/*
 * Builds the metrics answer by appending three store counters to the text the server's metrics
 * render. The handler shares ownership of the metrics object, so that object lives at least as
 * long as the handler, and both sources are read afresh on each request.
 */
#include "api/metrics_route.h"

#include <cstdio>
#include <string>
#include <utility>

#include "models/maintenance.h"

namespace tarnwell::api {

web::Handler MetricsRoute(std::shared_ptr<const web::Metrics> metrics) {
  return [metrics = std::move(metrics)](web::Context& c) {
    std::string out = metrics->Render();
    const models::StoreStats store = models::GetStoreStats();
    char seconds[48];
    // Nine decimals keep nanosecond steps visible, where std::to_string would stop at six.
    std::snprintf(seconds, sizeof seconds, "%.9f", store.statement_seconds);
    // Each later HELP text begins with the newline that ends the sample before it; this first one
    // has none, so the rendered text must already end its last line.
    out +=
        "# HELP tarnwell_store_statements_total SQL statements executed.\n"
        "# TYPE tarnwell_store_statements_total counter\n"
        "tarnwell_store_statements_total " +
        std::to_string(store.statements) +
        "\n# HELP tarnwell_store_statement_seconds_total Time of those statements, from "
        "preparing to finishing.\n"
        "# TYPE tarnwell_store_statement_seconds_total counter\n"
        "tarnwell_store_statement_seconds_total " +
        seconds +
        "\n# HELP tarnwell_store_busy_waits_total Statements that had to wait for a lock held "
        "by another connection.\n"
        "# TYPE tarnwell_store_busy_waits_total counter\n"
        "tarnwell_store_busy_waits_total " +
        std::to_string(store.busy_waits) + "\n";
    c.Data(200, "text/plain; version=0.0.4; charset=utf-8", std::move(out));
  };
}

}  // namespace tarnwell::api
