// The cross-origin layer: allowed origins get the credentialed CORS headers, preflights are
// answered 204 for every path, and any other origin is refused with an empty 403.
#pragma once

#include <string>
#include <vector>

#include "web/context.h"

namespace tarnwell::web {

struct CorsOptions {
  std::vector<std::string> allowed_origins;  // trimmed and lower-cased already
};

Handler Cors(CorsOptions options);

}  // namespace tarnwell::web
