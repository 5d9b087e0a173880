// Projects and their members: create, list, read, change and delete projects; add and remove
// members. Rights rest on the caller's project role, never on the user's own system role.
#include "api/projects.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/guards.h"
#include "api/lists.h"
#include "api/preloads.h"
#include "api/response.h"
#include "api/rights.h"
#include "api/support.h"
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

const json::BindSchema<AddMemberByEmailRequest>& AddMemberByEmailRequest::Schema() {
  static const json::BindSchema<AddMemberByEmailRequest> k{
      "AddMemberByEmailRequest",
      {
          {"Email", "email", &AddMemberByEmailRequest::Email, "required"},
          {"Role", "role", &AddMemberByEmailRequest::Role, ""},
      }};
  return k;
}

const json::BindSchema<UpdateMemberRequest>& UpdateMemberRequest::Schema() {
  static const json::BindSchema<UpdateMemberRequest> k{
      "UpdateMemberRequest",
      {
          {"Role", "role", &UpdateMemberRequest::Role, ""},
      }};
  return k;
}

namespace {

constexpr std::string_view kDefaultColor = "#3b82f6";
constexpr std::string_view kDefaultMemberRole = "member";

}  // namespace

void CreateProject(web::Context& c) {
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  CreateProjectRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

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

  ReadBack(project, preload::kProjectSummary);
  RecordResponse(c, 201, "Project created successfully", project);
}

void GetProjects(web::Context& c) {
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  PageRequest page;
  if (!ReadPage(c, page)) return;
  // Today's list has no order of its own (the id order); the id also breaks every tie.
  std::string order;
  static const std::vector<SortKey> kSortKeys = [] {
    const std::string created = models::InstantOrder("created_at");
    const std::string updated = models::InstantOrder("updated_at");
    return std::vector<SortKey>{
        {"name", "LOWER(name) ASC, name ASC", "LOWER(name) DESC, name DESC"},
        {"created_at", created + " ASC", created + " DESC"},
        {"updated_at", updated + " ASC", updated + " DESC"},
        {"status", "status ASC", "status DESC"},
    };
  }();
  if (!ReadSort(c, kSortKeys, "id ASC", order)) return;

  // One query for the projects, each once however many rows tie the caller to it; the
  // subquery has to leave out removed memberships itself.
  models::Where where;
  where.And(
      "owner_id = ? OR id IN (SELECT project_id FROM project_members "
      "WHERE user_id = ? AND deleted_at IS NULL)",
      {models::Value(user->ID), models::Value(user->ID)});
  if (auto status = QueryValue(c, "status")) where.AndIn("status", SplitList(*status));
  if (auto q = QueryValue(c, "q")) where.AndContains({"name", "description"}, *q);
  if (page.paged && order.empty()) order = "id ASC";

  std::vector<models::Project> projects;
  uint64_t total = 0;
  Status st = Status::Ok();
  if (page.paged) {
    st = models::Count<models::Project>(total, where.sql(), where.values());
    if (st.ok()) {
      st = models::FindPage(projects, where.sql(), where.values(), order, page.per_page,
                            page.offset(), preload::kProjectSummary);
    }
  } else {
    st = models::FindAll(projects, where.sql(), where.values(), order, preload::kProjectSummary);
  }
  if (!st.ok()) return ErrorResponse(c, 500, "Failed to fetch projects");

  if (page.paged) WritePageHeaders(c, page, total);
  SuccessResponse(c, 200, "Projects retrieved successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, projects); });
}

void GetProject(web::Context& c) {
  models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  ReadBack(*project, preload::kProjectDetail);
  RecordResponse(c, 200, "Project retrieved successfully", *project);
}

void UpdateProject(web::Context& c) {
  models::Project* project = RequireProjectMembers(c);
  if (project == nullptr) return;
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  // The right is checked before the body is looked at.
  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  UpdateProjectRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  if (!req.Name.empty()) project->Name = req.Name;
  if (!req.Description.empty()) project->Description = req.Description;
  if (!req.Status.empty()) project->Status = req.Status;
  if (!req.Color.empty()) project->Color = req.Color;

  // The project's own row only; the members loaded with it are never written back.
  if (!models::Save(*project).ok()) return ErrorResponse(c, 500, "Failed to update project");

  RecordResponse(c, 200, "Project updated successfully", *project);
}

void DeleteProject(web::Context& c) {
  models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  if (!project->IsOwner(user->ID)) {
    return ErrorResponse(c, 403, "Only project owner can delete project");
  }
  // Soft: memberships, tasks and files stay as they are.
  if (!models::SoftDelete(*project).ok()) return ErrorResponse(c, 500, "Failed to delete project");

  SuccessResponse(c, 200, "Project deleted successfully");
}

namespace {

// Adds `target` to the project of the context with `role` and answers; the caller checked
// the right and read the body.
void AddMembership(web::Context& c, models::Project& project, const models::User& target,
                   const std::string& role) {
  // The owner is in the list through their own row, so adding them is a conflict too
  // unless that row was removed.
  if (project.HasMember(target.ID)) {
    return ErrorResponse(c, 409, "User is already a member of this project");
  }
  models::ProjectMember membership;
  membership.ProjectID = project.ID;
  membership.UserID = target.ID;
  membership.Role = role.empty() ? std::string(kDefaultMemberRole) : role;
  if (!models::Insert(membership).ok()) return ErrorResponse(c, 500, "Failed to add member");

  ReadBack(project, preload::kProjectMembers);
  RecordResponse(c, 200, "Member added successfully", project);
}

void WriteMembership(json::JsonWriter& w, const models::ProjectMember& m) {
  w.BeginObject();
  w.Key("id").Uint(m.ID);
  w.Key("user");
  models::WriteJson(w, m.User);
  w.Key("role").String(m.Role);
  w.Key("created_at").String(m.CreatedAt.ToRFC3339());
  w.EndObject();
}

}  // namespace

void AddMember(web::Context& c) {
  models::Project* project = RequireProjectMembers(c);
  if (project == nullptr) return;
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  AddMemberRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  models::User target;
  const Status found = models::FirstByID(target, models::Value(req.UserID));
  if (!found.ok()) return LookupFailed(c, found, 404, "User not found");
  AddMembership(c, *project, target, req.Role);
}

void AddMemberByEmail(web::Context& c) {
  models::Project* project = RequireManagedProject(c);
  if (project == nullptr) return;

  AddMemberByEmailRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // Exactly the address as stored: no case folding, as at login.
  models::User target;
  const Status found = models::First(target, "email = ?", {models::Value(req.Email)});
  if (!found.ok()) return LookupFailed(c, found, 404, "User not found");
  AddMembership(c, *project, target, req.Role);
}

void GetMembers(web::Context& c) {
  models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  std::vector<models::ProjectMember> rows;
  if (!models::FindAll(rows, "project_id = ?", {models::Value(project->ID)}, "id ASC",
                       preload::kMemberRows)
           .ok()) {
    return ErrorResponse(c, 500, "Failed to fetch members");
  }
  // One entry per user, as in the project's member list: a removed user's rows and the
  // later duplicates of a pair (concurrent adds) are left out.
  std::vector<const models::ProjectMember*> shown;
  for (const auto& row : rows) {
    if (row.User.ID == 0) continue;
    bool seen = false;
    for (const auto* s : shown) seen = seen || s->UserID == row.UserID;
    if (!seen) shown.push_back(&row);
  }
  SuccessResponse(c, 200, "Members retrieved successfully", [&](json::JsonWriter& w) {
    w.BeginArray();
    for (const auto* m : shown) WriteMembership(w, *m);
    w.EndArray();
  });
}

void UpdateMember(web::Context& c) {
  models::Project* project = RequireManagedProject(c);
  if (project == nullptr) return;

  const std::string_view raw_id = c.Param("user_id");
  if (raw_id.empty()) return ErrorResponse(c, 400, "User ID required");
  const std::optional<uint32_t> member_id = ParseRequestID(raw_id);
  if (!member_id) return ErrorResponse(c, 400, "Invalid user ID");

  UpdateMemberRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  if (!project->HasMember(*member_id)) {
    return ErrorResponse(c, 404, "User is not a member of this project");
  }
  std::vector<models::ProjectMember> rows;
  if (!models::FindAll(rows, "project_id = ? AND user_id = ?",
                       {models::Value(project->ID), models::Value(uint64_t{*member_id})}, "id ASC",
                       preload::kMemberRows)
           .ok()) {
    return StoreUnavailable(c);
  }
  if (rows.empty()) return ErrorResponse(c, 404, "User is not a member of this project");
  // Every live row of the pair, so duplicates from concurrent adds cannot disagree.
  const std::string role = req.Role.empty() ? std::string(kDefaultMemberRole) : req.Role;
  for (auto& row : rows) {
    row.Role = role;
    if (!models::Save(row).ok()) return ErrorResponse(c, 500, "Failed to update member");
  }
  SuccessResponse(c, 200, "Member updated successfully",
                  [&](json::JsonWriter& w) { WriteMembership(w, rows.front()); });
}

void RemoveMember(web::Context& c) {
  models::Project* project = RequireProjectMembers(c);
  if (project == nullptr) return;
  models::User* user = RequireUser(c);
  if (user == nullptr) return;

  if (!MayManage(*project, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");

  const std::string_view raw_id = c.Param("user_id");
  if (raw_id.empty()) return ErrorResponse(c, 400, "User ID required");
  const std::optional<uint32_t> member_id = ParseRequestID(raw_id);
  if (!member_id) return ErrorResponse(c, 400, "Invalid user ID");

  if (!project->HasMember(*member_id)) {
    return ErrorResponse(c, 404, "User is not a member of this project");
  }
  // Every live row of the pair: duplicates from concurrent adds go too.
  const Status st = models::SoftDeleteWhere<models::ProjectMember>(
      "project_id = ? AND user_id = ?",
      {models::Value(project->ID), models::Value(static_cast<uint64_t>(*member_id))});
  if (!st.ok()) return ErrorResponse(c, 500, "Failed to remove member");

  ReadBack(*project, preload::kProjectMembers);
  RecordResponse(c, 200, "Member removed successfully", *project);
}

}  // namespace tarnwell::api
