// The API reference: the OpenAPI 3.1 document of every route (docs/openapi.json, built by
// tools/openapi/build.mjs), compiled into the binary.
#pragma once

#include <string_view>

#include "web/context.h"

namespace tarnwell::api {

// The document's bytes as committed.
std::string_view OpenApiDocument();

// GET /api/v1/openapi.json: the document, no token needed.
void ServeOpenApi(web::Context& c);

}  // namespace tarnwell::api
