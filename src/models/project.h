// The project record, the membership row and their rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/user.h"

namespace tarnwell::models {

struct Task;
struct FileUpload;

struct Project {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Name;
  std::string Description;
  std::string Status;
  std::optional<Time> StartDate;
  std::optional<Time> EndDate;
  std::string Color;
  uint64_t OwnerID = 0;

  User Owner;                                    // owner_id
  std::optional<std::vector<User>> Members;      // through live project_members rows
  std::optional<std::vector<Task>> Tasks;        // tasks.project_id
  std::optional<std::vector<FileUpload>> Files;  // file_uploads.project_id

  bool IsOwner(uint64_t user_id) const;
  // Looks at the loaded Members list only.
  bool HasMember(uint64_t user_id) const;
  // "owner", the live membership row's role, "member" when that row cannot be read, or ""
  // for a user not in the loaded Members list.
  std::string GetMemberRole(uint64_t user_id) const;
};

struct ProjectMember {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  uint64_t ProjectID = 0;
  uint64_t UserID = 0;
  std::string Role;

  models::Project Project;  // project_id
  models::User User;        // user_id
};

void WriteJson(json::JsonWriter& w, const Project& project);
void WriteJson(json::JsonWriter& w, const ProjectMember& member);

}  // namespace tarnwell::models

#include "models/task.h"  // IWYU pragma: export
