/*
 * Sorts requests by their Origin header ahead of the handlers behind it. A request with no Origin,
 * or one naming this host, returns untouched with the chain not aborted. Other origins must equal
 * a configured entry exactly; a match is either answered here as a preflight or left to continue
 * with headers added.
 */
#include "web/cors.h"

#include <memory>

namespace tarnwell::web {

Handler Cors(CorsOptions options) {
  auto opts = std::make_shared<const CorsOptions>(std::move(options));
  return [opts](Context& c) {
    auto origin = c.Header("Origin");
    if (!origin || origin->empty()) return;  // not a cross-origin request
    const std::string_view host = c.Header("Host").value_or("");
    if (*origin == std::string("http://").append(host) ||
        *origin == std::string("https://").append(host)) {
      return;  // same origin
    }
    bool allowed = false;
    for (const auto& o : opts->allowed_origins) {
      if (o == *origin) allowed = true;
    }
    if (!allowed) {
      c.AbortWithStatus(403);
      return;
    }
    if (c.Method() == "OPTIONS") {
      c.SetHeader("Access-Control-Allow-Credentials", "true");
      c.SetHeader("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
      c.SetHeader("Access-Control-Allow-Headers",
                  "Origin,Content-Type,Accept,Authorization,X-Requested-With");
      c.SetHeader("Access-Control-Max-Age", "43200");
      c.AddHeader("Vary", "Origin");
      c.AddHeader("Vary", "Access-Control-Request-Method");
      c.AddHeader("Vary", "Access-Control-Request-Headers");
      // Browsers reject "*" for credentialed requests, so the origin itself is echoed.
      c.SetHeader("Access-Control-Allow-Origin", *origin);
      c.AbortWithStatus(204);
      return;
    }
    c.SetHeader("Access-Control-Allow-Credentials", "true");
    c.SetHeader("Vary", "Origin");
    c.SetHeader("Access-Control-Allow-Origin", *origin);
  };
}

}  // namespace tarnwell::web
