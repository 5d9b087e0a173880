// The two request guards: a valid bearer token of a live user, and access to a project.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "auth/token.h"
#include "models/records.h"
#include "web/context.h"

namespace tarnwell::api {

// Admits a request only with a valid bearer token of a live user; sets "user" (the User)
// and "user_id".
web::Handler AuthMiddleware(std::shared_ptr<const auth::TokenSettings> settings);

// The live user of the request's bearer token, or nothing with `failure` set to the text
// AuthMiddleware answers.
std::optional<models::User> Authenticate(const web::Context& c, const auth::TokenSettings& settings,
                                         std::string_view& failure);

// With TARNWELL_PRIVATE_UPLOADS: admits GET/HEAD /uploads/*filepath only with the token of
// the owner or a member of the project of the file's live record; anything else gets the
// answer of a missing file.
web::Handler PrivateUploadsGuard(std::shared_ptr<const auth::TokenSettings> settings);

// Admits only the owner and the members of the project named by :project_id; sets
// "project" (the Project with its members loaded).
web::Handler ProjectAccessMiddleware();

}  // namespace tarnwell::api
