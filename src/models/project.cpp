#include "models/records.h"
#include "models/store.h"

namespace tarnwell::models {

bool Project::IsOwner(uint64_t user_id) const { return OwnerID == user_id; }

bool Project::HasMember(uint64_t user_id) const {
  if (!Members) return false;
  for (const User& member : *Members) {
    if (member.ID == user_id) return true;
  }
  return false;
}

Status ReadMembership(bool& member, uint64_t project_id, uint64_t user_id,
                      std::source_location loc) {
  uint64_t rows = 0;
  // EXISTS looks the user up by id; an IN list would gather every live user first.
  Status status = Count<ProjectMember>(
      rows,
      "project_id = ? AND user_id = ? AND EXISTS (SELECT 1 FROM users WHERE users.id = "
      "project_members.user_id AND users.deleted_at IS NULL)",
      {project_id, user_id}, loc);
  member = status.ok() && rows > 0;
  return status;
}

std::string Project::GetMemberRole(uint64_t user_id) const {
  if (IsOwner(user_id)) return "owner";
  if (!HasMember(user_id)) return "";
  ProjectMember row;
  tarnwell::Status status = First(row, "project_id = ? AND user_id = ?", {ID, user_id});
  if (!status.ok()) return "member";  // no live row, or the read failed
  return row.Role;
}

}  // namespace tarnwell::models
