// The associations each answer carries, named once per answer. Every list is checked
// against its record's association table when compiled: a misspelt name does not build,
// where at run time it would fail the read and leave the answer without its associations.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "models/records.h"
#include "models/schema.h"

namespace tarnwell::api::preload {

// The names, each an association path of T ("Comments", "Comments.User").
template <class T, size_t N>
consteval std::array<std::string_view, N> Of(const char* const (&names)[N]) {
  std::array<std::string_view, N> out{};
  for (size_t i = 0; i < N; ++i) {
    // Not a constant expression, so a name T does not have stops the build here.
    if (!models::schema::IsAssociationPath<T>(names[i])) throw "not an association of the record";
    out[i] = names[i];
  }
  return out;
}

// The member list that access rests on (RequireProjectMembers, the uploads guard).
inline constexpr auto kProjectAccess = Of<models::Project>({"Members"});
// A project as created and as listed.
inline constexpr auto kProjectSummary = Of<models::Project>({"Owner", "Members"});
// A project read on its own.
inline constexpr auto kProjectDetail = Of<models::Project>({"Owner", "Members", "Tasks", "Files"});
// A project after a change to its members.
inline constexpr auto kProjectMembers = Of<models::Project>({"Members"});
// The membership rows of a project, as the member list shows them.
inline constexpr auto kMemberRows = Of<models::ProjectMember>({"User"});

// The task list and an updated task: everything but the project, one level deep.
inline constexpr auto kTaskList =
    Of<models::Task>({"AssignedTo", "CreatedBy", "Comments", "Files", "Subtasks", "Labels"});
// The summary view of the task list.
inline constexpr auto kTaskSummary = Of<models::Task>({"AssignedTo", "CreatedBy", "Labels"});
// A task as created.
inline constexpr auto kTaskCreated = Of<models::Task>({"Project", "AssignedTo", "CreatedBy"});
// A task read on its own, beside the guard's project (GetTask).
inline constexpr auto kTaskDetail =
    Of<models::Task>({"AssignedTo", "CreatedBy", "Comments", "Comments.User", "Files", "Subtasks",
                      "Subtasks.AssignedTo", "Labels"});
// A subtask as created or changed.
inline constexpr auto kSubtaskCreated = Of<models::Subtask>({"AssignedTo"});
// A comment as added or changed.
inline constexpr auto kCommentCreated = Of<models::Comment>({"User"});

// A file as uploaded and as listed.
inline constexpr auto kFile = Of<models::FileUpload>({"UploadedBy", "Project", "Task"});

}  // namespace tarnwell::api::preload
