// Projects and their members.
#pragma once

#include <cstdint>
#include <string>

#include "json/binding.h"
#include "web/context.h"

namespace tarnwell::api {

// Has no status field because a new project always starts as "active"; an empty Color takes the
// default color.
struct CreateProjectRequest {
  std::string Name;
  std::string Description;
  std::string Color;
  static const json::BindSchema<CreateProjectRequest>& Schema();
};

// An empty field leaves the stored value as it is, so a description can be replaced but not
// cleared this way.
struct UpdateProjectRequest {
  std::string Name;
  std::string Description;
  std::string Status;
  std::string Color;
  static const json::BindSchema<UpdateProjectRequest>& Schema();
};

// An empty Role becomes "member", here and when adding by e-mail.
struct AddMemberRequest {
  uint64_t UserID = 0;
  std::string Role;
  static const json::BindSchema<AddMemberRequest>& Schema();
};

struct AddMemberByEmailRequest {
  std::string Email;
  std::string Role;
  static const json::BindSchema<AddMemberByEmailRequest>& Schema();
};

// An empty Role is not "unchanged": it sets the member back to "member".
struct UpdateMemberRequest {
  std::string Role;
  static const json::BindSchema<UpdateMemberRequest>& Schema();
};

void CreateProject(web::Context& c);
void GetProjects(web::Context& c);
void GetProject(web::Context& c);
void UpdateProject(web::Context& c);
// Needs the project's owner; the right to manage it is not enough.
void DeleteProject(web::Context& c);
void AddMember(web::Context& c);
void RemoveMember(web::Context& c);
// The live memberships as {"id","user","role","created_at"}, in the order they were made.
void GetMembers(web::Context& c);
void AddMemberByEmail(web::Context& c);
void UpdateMember(web::Context& c);

}  // namespace tarnwell::api
