#include "api/guards.h"

#include <string>
#include <string_view>
#include <utility>

#include "api/response.h"
#include "models/records.h"
#include "models/store.h"

namespace tarnwell::api {

web::Handler AuthMiddleware(std::shared_ptr<const auth::TokenSettings> settings) {
  return [settings](web::Context& c) {
    auto header = c.Header("Authorization");
    if (!header || header->empty()) {
      ErrorResponse(c, 401, "Authorization header required");
      return c.Abort();
    }
    constexpr std::string_view kPrefix = "Bearer ";
    if (header->substr(0, kPrefix.size()) != kPrefix) {
      ErrorResponse(c, 401, "Invalid authorization header format");
      return c.Abort();
    }
    auth::Claims claims;
    if (!auth::VerifyToken(header->substr(kPrefix.size()), settings->key, claims)) {
      ErrorResponse(c, 401, "Invalid token");
      return c.Abort();
    }
    models::User user;
    if (!models::FirstByID(user, models::Value(claims.UserID)).ok()) {
      ErrorResponse(c, 401, "User not found");
      return c.Abort();
    }
    const uint64_t id = user.ID;
    c.Set("user", std::move(user));
    c.Set("user_id", id);
    c.Next();
  };
}

web::Handler ProjectAccessMiddleware() {
  return [](web::Context& c) {
    auto* user = c.Get<models::User>("user");
    if (user == nullptr) {
      ErrorResponse(c, 401, "User not authenticated");
      return c.Abort();
    }
    const std::string_view project_id = c.Param("project_id");
    if (project_id.empty()) {
      ErrorResponse(c, 400, "Project ID required");
      return c.Abort();
    }
    // The path text is bound as a parameter: text that is not a number matches nothing.
    models::Project project;
    if (!models::FirstByID(project, models::Value(std::string(project_id)), {"Members"}).ok()) {
      ErrorResponse(c, 404, "Project not found");
      return c.Abort();
    }
    if (!project.IsOwner(user->ID) && !project.HasMember(user->ID)) {
      ErrorResponse(c, 403, "Access denied to project");
      return c.Abort();
    }
    c.Set("project", std::move(project));
    c.Next();
  };
}

}  // namespace tarnwell::api
