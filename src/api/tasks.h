// Tasks of a project, with their subtasks and comments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/binding.h"
#include "web/context.h"

namespace tarnwell::api {

struct CreateTaskRequest {
  std::string Title;
  std::string Description;
  std::string Priority;
  std::string DueDate;
  std::optional<uint64_t> AssignedToID;
  static const json::BindSchema<CreateTaskRequest>& Schema();
};

struct UpdateTaskRequest {
  std::string Title;
  std::string Description;
  std::string Status;
  std::string Priority;
  std::string DueDate;
  std::optional<uint64_t> AssignedToID;
  std::optional<int64_t> Position;
  static const json::BindSchema<UpdateTaskRequest>& Schema();
};

struct CreateSubtaskRequest {
  std::string Title;
  std::string Description;
  std::optional<uint64_t> AssignedToID;
  static const json::BindSchema<CreateSubtaskRequest>& Schema();
};

struct CreateCommentRequest {
  std::string Content;
  static const json::BindSchema<CreateCommentRequest>& Schema();
};

struct UpdateSubtaskRequest {
  std::string Title;
  std::string Description;
  std::string Status;
  std::optional<int64_t> Position;
  std::optional<uint64_t> AssignedToID;
  static const json::BindSchema<UpdateSubtaskRequest>& Schema();
};

struct UpdateCommentRequest {
  std::string Content;
  static const json::BindSchema<UpdateCommentRequest>& Schema();
};

void CreateTask(web::Context& c);
void GetTasks(web::Context& c);
void GetTask(web::Context& c);
void UpdateTask(web::Context& c);
void DeleteTask(web::Context& c);
void CreateSubtask(web::Context& c);
void AddComment(web::Context& c);
void UpdateSubtask(web::Context& c);
void DeleteSubtask(web::Context& c);
// A comment is changed by its author only, and removed by its author, the project owner
// or a manager.
void UpdateComment(web::Context& c);
void DeleteComment(web::Context& c);
// Tie a label of the task's own project to the task, or untie it (both idempotent).
void AttachLabel(web::Context& c);
void DetachLabel(web::Context& c);

}  // namespace tarnwell::api
