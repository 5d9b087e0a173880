/*
 * Lists, creates, changes and soft-deletes the labels of one project. Each handler first asks for
 * the project and returns at once on null: listing goes through RequireProject, the writes through
 * RequireManagedProject. Create and update then bind the body, check the color, check the name and
 * only then store, so the first failure decides the answer and nothing is written after it.
 */
#include "api/labels.h"

#include <string_view>
#include <utility>
#include <vector>

#include "api/guards.h"
#include "api/response.h"
#include "api/rights.h"
#include "api/support.h"
#include "models/store.h"

namespace tarnwell::api {

// Built once on first use and shared by later calls. Only the name is required; CreateLabel fills
// in a color left empty.
const json::BindSchema<CreateLabelRequest>& CreateLabelRequest::Schema() {
  static const json::BindSchema<CreateLabelRequest> k{
      "CreateLabelRequest",
      {
          {"Name", "name", &CreateLabelRequest::Name, "required"},
          {"Color", "color", &CreateLabelRequest::Color, ""},
      }};
  return k;
}

// Neither field is required, because UpdateLabel reads an empty string as "leave unchanged".
// Sending "" therefore cannot clear a name or reset a color.
const json::BindSchema<UpdateLabelRequest>& UpdateLabelRequest::Schema() {
  static const json::BindSchema<UpdateLabelRequest> k{
      "UpdateLabelRequest",
      {
          {"Name", "name", &UpdateLabelRequest::Name, ""},
          {"Color", "color", &UpdateLabelRequest::Color, ""},
      }};
  return k;
}

namespace {

constexpr std::string_view kDefaultLabelColor = "#6b7280";

// "#" and six hex digits, either case.
bool IsHexColor(std::string_view text) {
  // The length test comes first, so text[0] is never read from an empty string. "#6B7280" passes,
  // while "#fff" fails with its length of 4.
  if (text.size() != 7 || text[0] != '#') return false;
  for (char ch : text.substr(1)) {
    const bool hex =
        (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Matches on the project as well as the id, so a label of another project is answered like an
// unknown one. On false the answer is already written and the caller just returns.
bool LookupLabel(web::Context& c, const models::Project& project, models::Label& label) {
  const std::string_view id = c.Param("label_id");
  if (id.empty()) {
    ErrorResponse(c, 404, "Label not found");
    return false;
  }
  const Status found = models::First(label, "id = ? AND project_id = ?",
                                     {models::Value(std::string(id)), models::Value(project.ID)});
  if (!found.ok()) {
    LookupFailed(c, found, 404, "Label not found");
    return false;
  }
  return true;
}

// True when another live label of the project has `name` (`except_id` is the label itself).
bool NameTaken(const models::Project& project, const std::string& name, uint64_t except_id) {
  models::Label other;
  return models::First(other, "project_id = ? AND name = ? AND id <> ?",
                       {models::Value(project.ID), models::Value(name), models::Value(except_id)})
      .ok();
}

}  // namespace

void GetLabels(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::vector<models::Label> labels;
  if (!models::FindAll(labels, "project_id = ?", {models::Value(project->ID)}, "id ASC").ok()) {
    return ErrorResponse(c, 500, "Failed to fetch labels");
  }
  SuccessResponse(c, 200, "Labels retrieved successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, labels); });
}

void CreateLabel(web::Context& c) {
  const models::Project* project = RequireManagedProject(c);
  if (project == nullptr) return;

  CreateLabelRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }
  // Checked before the name, so a bad color costs no name lookup. Empty passes here and becomes
  // the default below.
  if (!req.Color.empty() && !IsHexColor(req.Color)) {
    return ErrorResponse(c, 400, "Invalid color: must be #rrggbb");
  }
  // The new label has no ID yet, so 0 stands in for the one to leave out.
  if (NameTaken(*project, req.Name, 0)) return ErrorResponse(c, 409, "Label already exists");

  models::Label label;
  label.Name = std::move(req.Name);
  // Any color that gets this far is empty or has passed IsHexColor, so the stored label always has
  // a well-formed one, in the letter case the client sent.
  label.Color = req.Color.empty() ? std::string(kDefaultLabelColor) : std::move(req.Color);
  label.ProjectID = project->ID;
  if (!models::Insert(label).ok()) return ErrorResponse(c, 500, "Failed to create label");
  RecordResponse(c, 201, "Label created successfully", label);
}

void UpdateLabel(web::Context& c) {
  const models::Project* project = RequireManagedProject(c);
  if (project == nullptr) return;
  models::Label label;
  // Found before the body is bound, so an unknown label gives 404 even when the body is malformed.
  if (!LookupLabel(c, *project, label)) return;

  UpdateLabelRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }
  if (!req.Color.empty() && !IsHexColor(req.Color)) {
    return ErrorResponse(c, 400, "Invalid color: must be #rrggbb");
  }
  // Leaving out the label's own ID lets a client send the current name again without a conflict.
  // This must stay ahead of the assignment below, which moves req.Name away.
  if (!req.Name.empty() && NameTaken(*project, req.Name, label.ID)) {
    return ErrorResponse(c, 409, "Label already exists");
  }
  // The label was loaded whole and only non-empty fields replace its values, so a body with just a
  // color keeps the name.
  if (!req.Name.empty()) label.Name = std::move(req.Name);
  if (!req.Color.empty()) label.Color = std::move(req.Color);
  if (!models::Save(label).ok()) return ErrorResponse(c, 500, "Failed to update label");
  RecordResponse(c, 200, "Label updated successfully", label);
}

void DeleteLabel(web::Context& c) {
  const models::Project* project = RequireManagedProject(c);
  if (project == nullptr) return;
  models::Label label;
  // A label outside the managed project stops here, so rights in one project do not reach the
  // labels of another.
  if (!LookupLabel(c, *project, label)) return;
  // Soft: its links stay, and the tasks' label lists leave out a removed label.
  if (!models::SoftDelete(label).ok()) return ErrorResponse(c, 500, "Failed to delete label");
  SuccessResponse(c, 200, "Label deleted successfully");
}

}  // namespace tarnwell::api
