// Placeholder until the handlers of this group land; replaced whole.
#include "api/auth.h"

#include "api/response.h"

namespace tarnwell::api {

void Register(web::Context& c, const middleware::TokenSettings&) { ErrorResponse(c, 501, "Not implemented"); }
void Login(web::Context& c, const middleware::TokenSettings&) { ErrorResponse(c, 501, "Not implemented"); }
void GetProfile(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void UpdateProfile(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }
void ChangePassword(web::Context& c) { ErrorResponse(c, 501, "Not implemented"); }

}  // namespace tarnwell::api
