// Tasks with their subtasks, comments and labels, and the task rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/project.h"

namespace tarnwell::models {

struct Subtask;
struct Comment;
struct Label;
struct FileUpload;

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
void WriteJson(json::JsonWriter& w, const Subtask& subtask);
void WriteJson(json::JsonWriter& w, const Comment& comment);
void WriteJson(json::JsonWriter& w, const Label& label);

}  // namespace tarnwell::models

#include "models/file.h"  // IWYU pragma: export
