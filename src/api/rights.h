// The project rights that handlers check beyond the project guard (which admits members).
#pragma once

#include <cstdint>

#include "models/records.h"
#include "web/context.h"

namespace tarnwell::api {

// Changing a project, its member list, member roles and labels needs this project role,
// compared byte for byte. A membership row with the role "owner" counts like "manager"
// here; only owner_id may delete the project.
inline bool MayManage(const models::Project& project, uint64_t user_id) {
  const std::string role = project.GetMemberRole(user_id);
  return role == "owner" || role == "manager";
}

// The guard's project, members loaded, when the signed-in caller may manage it (MayManage);
// otherwise answers 404, 401 or 403 "Insufficient permissions" and returns null. Checked
// before the body.
[[nodiscard]] models::Project* RequireManagedProject(web::Context& c);

}  // namespace tarnwell::api
