// Projects and their members: create, list, read, change and delete projects; add and remove
// members. Rights rest on the caller's project role, never on the user's own system role.
#include "api/projects.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/response.h"
#include "models/store.h"

namespace tarnwell::api {

const json::BindSchema<CreateProjectRequest>& CreateProjectRequest::Schema() {
  static const json::BindSchema<CreateProjectRequest> k{
      "CreateProjectRequest",
      {
          {"Name", "name", &CreateProjectRequest::Name, "required"},
          {"Description", "description", &CreateProjectRequest::Description, ""},
          {"Color", "color", &CreateProjectRequest::Color, ""},
      }};
  return k;
}

const json::BindSchema<UpdateProjectRequest>& UpdateProjectRequest::Schema() {
  static const json::BindSchema<UpdateProjectRequest> k{
      "UpdateProjectRequest",
      {
          {"Name", "name", &UpdateProjectRequest::Name, ""},
          {"Description", "description", &UpdateProjectRequest::Description, ""},
          {"Status", "status", &UpdateProjectRequest::Status, ""},
          {"Color", "color", &UpdateProjectRequest::Color, ""},
      }};
  return k;
}

const json::BindSchema<AddMemberRequest>& AddMemberRequest::Schema() {
  static const json::BindSchema<AddMemberRequest> k{
      "AddMemberRequest",
      {
          {"UserID", "user_id", &AddMemberRequest::UserID, "required"},
          {"Role", "role", &AddMemberRequest::Role, ""},
      }};
  return k;
}

namespace {

constexpr std::string_view kDefaultColor = "#3b82f6";
constexpr std::string_view kDefaultMemberRole = "member";

// Changing a project and its member list needs this project role, compared byte for byte.
// A membership row with the role "owner" counts like "manager" here; only owner_id may
// delete.
bool MayManage(const models::Project& project, uint64_t user_id) {
  const std::string role = project.GetMemberRole(user_id);
  return role == "owner" || role == "manager";
}

// The project read again by id with `preloads` in place of whatever was loaded; when the
// read fails the caller keeps what it has (read-back failures are not reported).
void Reload(models::Project& project, models::Preloads preloads) {
  models::Project fresh;
  if (models::FirstByID(fresh, models::Value(project.ID), preloads).ok()) {
    project = std::move(fresh);
  }
}

// A path user id: ASCII digits only (leading zeros allowed), at most 4294967295.
std::optional<uint32_t> ParseUserID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void WriteProject(web::Context& c, int status, std::string_view message,
                  const models::Project& project) {
  SuccessResponse(c, status, message, [&](json::JsonWriter& w) { models::WriteJson(w, project); });
}

}  // namespace

void CreateProject(web::Context& c) {
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  CreateProjectRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  models::Project project;
  project.Name = req.Name;
  project.Description = req.Description;
  project.Status = "active";  // whatever the body says
  project.Color = req.Color.empty() ? std::string(kDefaultColor) : req.Color;
  project.OwnerID = user->ID;
  if (!models::Insert(project).ok()) return ErrorResponse(c, 500, "Failed to create project");

  // Not atomic with the project: a failure leaves the project without its owner's row, and
  // the owner keeps every right through owner_id anyway.
  models::ProjectMember membership;
  membership.ProjectID = project.ID;
  membership.UserID = user->ID;
  membership.Role = "owner";
  (void)models::Insert(membership);

  Reload(project, {"Owner", "Members"});
  WriteProject(c, 201, "Project created successfully", project);
}

void GetProjects(web::Context& c) {
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  // One query for the projects, each once however many rows tie the caller to it; the
  // subquery has to leave out removed memberships itself.
  std::vector<models::Project> projects;
  const models::Status st =
      models::FindAll(projects,
                      "owner_id = ? OR id IN (SELECT project_id FROM project_members "
                      "WHERE user_id = ? AND deleted_at IS NULL)",
                      {models::Value(user->ID), models::Value(user->ID)}, "", {"Owner", "Members"});
  if (!st.ok()) return ErrorResponse(c, 500, "Failed to fetch projects");

  SuccessResponse(c, 200, "Projects retrieved successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, projects); });
}

void GetProject(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) return ErrorResponse(c, 404, "Project not found");

  Reload(*project, {"Owner", "Members", "Tasks", "Files"});
  WriteProject(c, 200, "Project retrieved successfully", *project);
}

void UpdateProject(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) return ErrorResponse(c, 404, "Project not found");
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  // The right is checked before the body is looked at.
  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  UpdateProjectRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  if (!req.Name.empty()) project->Name = req.Name;
  if (!req.Description.empty()) project->Description = req.Description;
  if (!req.Status.empty()) project->Status = req.Status;
  if (!req.Color.empty()) project->Color = req.Color;

  // The project's own row only; the members loaded with it are never written back.
  if (!models::Save(*project).ok()) return ErrorResponse(c, 500, "Failed to update project");

  WriteProject(c, 200, "Project updated successfully", *project);
}

void DeleteProject(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) return ErrorResponse(c, 404, "Project not found");
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  if (!project->IsOwner(user->ID)) {
    return ErrorResponse(c, 403, "Only project owner can delete project");
  }
  // Soft: memberships, tasks and files stay as they are.
  if (!models::SoftDelete(*project).ok()) return ErrorResponse(c, 500, "Failed to delete project");

  SuccessResponse(c, 200, "Project deleted successfully");
}

void AddMember(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) return ErrorResponse(c, 404, "Project not found");
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  AddMemberRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  models::User target;
  if (!models::FirstByID(target, models::Value(req.UserID)).ok()) {
    return ErrorResponse(c, 404, "User not found");
  }
  // The owner is in the list through their own row, so adding them is a conflict too
  // unless that row was removed.
  if (project->HasMember(req.UserID)) {
    return ErrorResponse(c, 409, "User is already a member of this project");
  }

  models::ProjectMember membership;
  membership.ProjectID = project->ID;
  membership.UserID = req.UserID;
  membership.Role = req.Role.empty() ? std::string(kDefaultMemberRole) : req.Role;
  if (!models::Insert(membership).ok()) return ErrorResponse(c, 500, "Failed to add member");

  Reload(*project, {"Members"});
  WriteProject(c, 200, "Member added successfully", *project);
}

void RemoveMember(web::Context& c) {
  auto* project = c.Get<models::Project>("project");
  if (project == nullptr) return ErrorResponse(c, 404, "Project not found");
  auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");

  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  const std::string_view raw_id = c.Param("user_id");
  if (raw_id.empty()) return ErrorResponse(c, 400, "User ID required");
  const std::optional<uint32_t> member_id = ParseUserID(raw_id);
  if (!member_id) return ErrorResponse(c, 400, "Invalid user ID");

  if (!project->HasMember(*member_id)) {
    return ErrorResponse(c, 404, "User is not a member of this project");
  }
  // Every live row of the pair: duplicates from concurrent adds go too.
  const models::Status st = models::SoftDeleteWhere<models::ProjectMember>(
      "project_id = ? AND user_id = ?",
      {models::Value(project->ID), models::Value(static_cast<uint64_t>(*member_id))});
  if (!st.ok()) return ErrorResponse(c, 500, "Failed to remove member");

  Reload(*project, {"Members"});
  WriteProject(c, 200, "Member removed successfully", *project);
}

}  // namespace tarnwell::api
