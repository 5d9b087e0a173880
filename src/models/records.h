// The eight records (user, project and membership, task, subtask, comment, label, file
// upload) and their rules. They refer to each other, so they are declared together, each
// after the ones it holds by value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "models/json_form.h"
#include "models/time.h"

namespace tarnwell::models {

struct Project;
struct Task;
struct Subtask;
struct Comment;
struct Label;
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

  // Sets Password to the bcrypt hash (cost 10, fresh salt). On failure Password is left
  // unchanged.
  Status HashPassword(std::string_view password);
  // True when Password is a bcrypt hash of `password`; false for a malformed hash.
  bool CheckPassword(std::string_view password) const;
  std::string GetFullName() const;
  bool IsAdmin() const;
  bool IsManager() const;
};

void WriteJson(json::JsonWriter& w, const User& user);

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
  // Looks at the loaded Members list only (ReadMembership reads without it).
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

struct Task {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Title;
  std::string Description;
  std::string Status;
  std::string Priority;
  std::optional<Time> DueDate;
  std::optional<Time> CompletedAt;
  int64_t Position = 0;
  uint64_t ProjectID = 0;
  std::optional<uint64_t> AssignedToID;
  uint64_t CreatedByID = 0;

  models::Project Project;                       // project_id
  std::optional<User> AssignedTo;                // assigned_to_id
  User CreatedBy;                                // created_by_id
  std::optional<std::vector<Comment>> Comments;  // comments.task_id
  std::optional<std::vector<FileUpload>> Files;  // file_uploads.task_id
  std::optional<std::vector<Subtask>> Subtasks;  // subtasks.parent_task_id
  std::optional<std::vector<Label>> Labels;      // through task_labels

  // Due date set, not done, and strictly before now.
  bool IsOverdue() const;
  // From the loaded subtasks ("done" count * 100 / count, rounded toward zero); without
  // subtasks 100 for a done task, else 0.
  int64_t GetCompletionPercentage() const;
  // Status "done", CompletedAt now. In memory only.
  void MarkAsCompleted();
};

struct Subtask {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Title;
  std::string Description;
  std::string Status;
  int64_t Position = 0;
  std::optional<Time> CompletedAt;
  uint64_t ParentTaskID = 0;
  std::optional<uint64_t> AssignedToID;

  Task ParentTask;                 // parent_task_id
  std::optional<User> AssignedTo;  // assigned_to_id
};

struct Comment {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Content;
  uint64_t TaskID = 0;
  uint64_t UserID = 0;

  models::Task Task;  // task_id
  models::User User;  // user_id
};

struct Label {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string Name;
  std::string Color;
  uint64_t ProjectID = 0;

  models::Project Project;                 // project_id
  std::optional<std::vector<Task>> Tasks;  // through task_labels
};

void WriteJson(json::JsonWriter& w, const Task& task);

// What a board card needs beyond the task's own fields: counts of its live comments,
// subtasks (and those done) and files.
struct TaskCounts {
  uint64_t comments = 0;
  uint64_t subtasks = 0;
  uint64_t subtasks_done = 0;
  uint64_t files = 0;
};

// The summary form of a task (a board card): its fields; "assigned_to" (or null),
// "created_by" and "labels" (in attachment order) with their own fields but none of their
// association keys; then "comment_count", "subtask_count", "subtasks_done" and
// "file_count". No project and no nested comments, subtasks or files.
void WriteSummaryJson(json::JsonWriter& w, const Task& task, const TaskCounts& counts);
void WriteJson(json::JsonWriter& w, const Subtask& subtask);
void WriteJson(json::JsonWriter& w, const Comment& comment);
void WriteJson(json::JsonWriter& w, const Label& label);

struct FileUpload {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string FileName;
  std::string OriginalName;
  std::string FilePath;
  int64_t FileSize = 0;
  std::string MimeType;
  std::string Description;
  uint64_t UploadedByID = 0;
  std::optional<uint64_t> ProjectID;
  std::optional<uint64_t> TaskID;

  User UploadedBy;                         // uploaded_by_id
  std::optional<models::Project> Project;  // project_id
  std::optional<models::Task> Task;        // task_id

  // From the last "." of OriginalName to its end ("" when there is none).
  std::string GetFileExtension() const;
  bool IsImage() const;
  bool IsDocument() const;
  // "512 B", "1.5 KB", ... "8.0 EB".
  std::string FormatFileSize() const;
};

void WriteJson(json::JsonWriter& w, const FileUpload& file);

}  // namespace tarnwell::models
