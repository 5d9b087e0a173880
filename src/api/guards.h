// The two request guards: a valid bearer token of a live user, and access to a project.
#pragma once

#include <memory>

#include "auth/token.h"
#include "web/context.h"

namespace tarnwell::api {

// Admits a request only with a valid bearer token of a live user; sets "user" (the User)
// and "user_id".
web::Handler AuthMiddleware(std::shared_ptr<const auth::TokenSettings> settings);

// Admits only the owner and the members of the project named by :project_id; sets
// "project" (the Project with its members loaded).
web::Handler ProjectAccessMiddleware();

}  // namespace tarnwell::api
