/*
 * Joins the project guard, the sign-in guard and the role check in one call, so a handler gets a
 * project its caller may manage, or null with the failure already answered.
 */
#include "api/rights.h"

#include "api/guards.h"
#include "api/response.h"

namespace tarnwell::api {

models::Project* RequireManagedProject(web::Context& c) {
  models::Project* project = RequireProjectMembers(c);
  if (project == nullptr) return nullptr;
  const models::User* user = RequireUser(c);
  if (user == nullptr) return nullptr;
  if (!MayManage(*project, user->ID)) {
    ErrorResponse(c, 403, "Insufficient permissions");
    return nullptr;
  }
  return project;
}

}  // namespace tarnwell::api
