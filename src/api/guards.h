// The two request guards (a valid bearer token of a live user; access to a project) and the
// typed reads of what they admit, which open every handler behind them.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "auth/token.h"
#include "models/records.h"
#include "web/context.h"

namespace tarnwell::api {

// Admits a request only with a valid bearer token of a live user, whom it hands on.
web::Handler AuthMiddleware(std::shared_ptr<const auth::TokenSettings> settings);

// The live user of the request's bearer token, or nothing with `failure` set to the text
// AuthMiddleware answers, or with `store_failed` set when the store could not be read.
std::optional<models::User> Authenticate(const web::Context& c, const auth::TokenSettings& settings,
                                         std::string_view& failure, bool& store_failed);

// With TARNWELL_PRIVATE_UPLOADS: admits GET/HEAD /uploads/*filepath only with the token of
// the owner or a member of the project of the file's live record; anything else gets the
// answer of a missing file.
web::Handler PrivateUploadsGuard(std::shared_ptr<const auth::TokenSettings> settings);

// Admits only the owner and the members of the project named by :project_id, which it
// hands on without its member list (RequireProjectMembers loads it). Runs behind
// AuthMiddleware.
web::Handler ProjectAccessMiddleware();

// The signed-in user that AuthMiddleware admitted. When that guard did not run, answers 401
// "User not authenticated" and returns null, so a handler mounted without its guard answers
// instead of crashing.
[[nodiscard]] models::User* RequireUser(web::Context& c);

// The project that ProjectAccessMiddleware admitted, without its member list. When that
// guard did not run, answers 404 "Project not found" and returns null.
[[nodiscard]] models::Project* RequireProject(web::Context& c);

// The same with its Members list loaded (once per request), for the handlers that look at
// it or answer with it; when it cannot be read, answers as the guard would and returns null.
[[nodiscard]] models::Project* RequireProjectMembers(web::Context& c);

}  // namespace tarnwell::api
