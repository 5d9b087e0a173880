// Finding an account by its exact e-mail address, so that a client can add it to a project.
#pragma once

#include "web/context.h"

namespace tarnwell::api {

// GET /users?email=...: the public fields of that one account, or 404. Never a list.
void FindUser(web::Context& c);

}  // namespace tarnwell::api
