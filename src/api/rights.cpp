#include "api/rights.h"

#include "api/response.h"

namespace tarnwell::api {

models::Project* ManagedProjectOrAnswer(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) {
    ErrorResponse(c, 404, "Project not found");
    return nullptr;
  }
  const auto* user = c.Get<models::User>("user");
  if (user == nullptr) {
    ErrorResponse(c, 401, "User not authenticated");
    return nullptr;
  }
  if (!MayManage(*project, user->ID)) {
    ErrorResponse(c, 403, "Insufficient permissions");
    return nullptr;
  }
  return project;
}

}  // namespace tarnwell::api
