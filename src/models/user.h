// The user account record and its rules.
//
// The eight records refer to each other, so each record header ends by including the next
// one: whichever of user.h, project.h, task.h, file.h is included, all eight types are
// complete afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json_form.h"
#include "models/time.h"

namespace tarnwell::models {

struct Project;
struct Task;
struct Comment;
struct FileUpload;

struct User {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Email;
  std::string Password;  // bcrypt hash; never written as JSON
  std::string FirstName;
  std::string LastName;
  std::string Avatar;
  std::string Role;

  std::optional<std::vector<Project>> Projects;        // through project_members
  std::optional<std::vector<Project>> OwnedProjects;   // projects.owner_id
  std::optional<std::vector<Task>> Tasks;              // tasks.assigned_to_id
  std::optional<std::vector<Comment>> Comments;        // comments.user_id
  std::optional<std::vector<FileUpload>> FileUploads;  // file_uploads.uploaded_by_id

  // Sets Password to the bcrypt hash (cost 10, fresh salt). Returns the error text on
  // failure, leaving Password unchanged.
  std::optional<std::string> HashPassword(std::string_view password);
  // True when Password is a bcrypt hash of `password`; false for a malformed hash.
  bool CheckPassword(std::string_view password) const;
  std::string GetFullName() const;
  bool IsAdmin() const;
  bool IsManager() const;
};

void WriteJson(json::JsonWriter& w, const User& user);

}  // namespace tarnwell::models

#include "models/project.h"  // IWYU pragma: export
