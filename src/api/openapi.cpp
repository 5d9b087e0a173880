/*
 * Answers with the compiled-in API document, copied for each request.
 */
#include "api/openapi.h"

#include <string>

namespace tarnwell::api {

void ServeOpenApi(web::Context& c) { c.JSON(200, std::string(OpenApiDocument())); }

}  // namespace tarnwell::api
