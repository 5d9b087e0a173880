// The task handlers and the two that add subtasks and comments to a task.
#include "api/tasks.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/response.h"
#include "models/records.h"
#include "models/store.h"

namespace tarnwell::api {

const json::BindSchema<CreateTaskRequest>& CreateTaskRequest::Schema() {
  static const json::BindSchema<CreateTaskRequest> k{
      "CreateTaskRequest",
      {
          {"Title", "title", &CreateTaskRequest::Title, "required"},
          {"Description", "description", &CreateTaskRequest::Description, ""},
          {"Priority", "priority", &CreateTaskRequest::Priority, ""},
          {"DueDate", "due_date", &CreateTaskRequest::DueDate, ""},
          {"AssignedToID", "assigned_to_id", &CreateTaskRequest::AssignedToID, ""},
      }};
  return k;
}

const json::BindSchema<UpdateTaskRequest>& UpdateTaskRequest::Schema() {
  static const json::BindSchema<UpdateTaskRequest> k{
      "UpdateTaskRequest",
      {
          {"Title", "title", &UpdateTaskRequest::Title, ""},
          {"Description", "description", &UpdateTaskRequest::Description, ""},
          {"Status", "status", &UpdateTaskRequest::Status, ""},
          {"Priority", "priority", &UpdateTaskRequest::Priority, ""},
          {"DueDate", "due_date", &UpdateTaskRequest::DueDate, ""},
          {"AssignedToID", "assigned_to_id", &UpdateTaskRequest::AssignedToID, ""},
          {"Position", "position", &UpdateTaskRequest::Position, ""},
      }};
  return k;
}

const json::BindSchema<CreateSubtaskRequest>& CreateSubtaskRequest::Schema() {
  static const json::BindSchema<CreateSubtaskRequest> k{
      "CreateSubtaskRequest",
      {
          {"Title", "title", &CreateSubtaskRequest::Title, "required"},
          {"Description", "description", &CreateSubtaskRequest::Description, ""},
          {"AssignedToID", "assigned_to_id", &CreateSubtaskRequest::AssignedToID, ""},
      }};
  return k;
}

const json::BindSchema<CreateCommentRequest>& CreateCommentRequest::Schema() {
  static const json::BindSchema<CreateCommentRequest> k{
      "CreateCommentRequest",
      {
          {"Content", "content", &CreateCommentRequest::Content, "required"},
      }};
  return k;
}

namespace {

// What the list and an update answer with: everything but the project, one level deep.
const models::Preloads kTaskListPreloads = {"AssignedTo", "CreatedBy", "Comments",
                                            "Files",      "Subtasks",  "Labels"};

// The project the guard admitted. The guard always sets it; answering instead of
// dereferencing keeps a handler mounted without the guard from crashing.
const models::Project* ProjectOrAnswer(web::Context& c) {
  const auto* project = c.Get<models::Project>("project");
  if (project == nullptr) ErrorResponse(c, 404, "Project not found");
  return project;
}

// Finds the path's task within the project. The path text is bound as it came, as a text
// parameter: SQLite matches it against the integer id only when it reads as a number.
// Answers the failure itself and returns false.
bool LookupTask(web::Context& c, const models::Project& project, models::Task& task,
                models::Preloads preloads) {
  const std::string_view task_id = c.Param("task_id");
  if (task_id.empty()) {
    ErrorResponse(c, 400, "Task ID required");
    return false;
  }
  const models::Status status =
      models::First(task, "id = ? AND project_id = ?",
                    {models::Value(std::string(task_id)), models::Value(project.ID)}, preloads);
  if (!status.ok()) {
    ErrorResponse(c, 404, "Task not found");
    return false;
  }
  return true;
}

// A due date that does not parse is ignored, keeping the previous value.
void ApplyDueDate(const std::string& text, models::Task& task) {
  if (text.empty()) return;
  if (auto parsed = models::Time::ParseRFC3339(text)) task.DueDate = *parsed;
}

template <class T>
void WriteRecord(web::Context& c, int status, std::string_view message, const T& record) {
  SuccessResponse(c, status, message,
                  [&record](json::JsonWriter& w) { models::WriteJson(w, record); });
}

}  // namespace

void CreateTask(web::Context& c) {
  const auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  CreateTaskRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  models::Task task;
  task.Title = std::move(req.Title);
  task.Description = std::move(req.Description);
  task.Status = "todo";
  task.Priority = req.Priority.empty() ? "medium" : std::move(req.Priority);
  ApplyDueDate(req.DueDate, task);
  task.Position = 0;
  task.ProjectID = project->ID;
  task.CreatedByID = user->ID;
  task.AssignedToID = req.AssignedToID;
  if (!models::Insert(task).ok()) return ErrorResponse(c, 500, "Failed to create task");

  // A failed read-back is not reported: the answer then carries the task as inserted.
  models::Task fresh;
  if (models::FirstByID(fresh, models::Value(task.ID), {"Project", "AssignedTo", "CreatedBy"})
          .ok()) {
    task = std::move(fresh);
  }
  WriteRecord(c, 201, "Task created successfully", task);
}

void GetTasks(web::Context& c) {
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  std::vector<models::Task> tasks;
  const models::Status status =
      models::FindAll(tasks, "project_id = ?", {models::Value(project->ID)},
                      "position ASC, created_at DESC", kTaskListPreloads);
  if (!status.ok()) return ErrorResponse(c, 500, "Failed to fetch tasks");
  // Written straight from the records into the answer: the list can be long.
  SuccessResponse(c, 200, "Tasks retrieved successfully",
                  [&tasks](json::JsonWriter& w) { models::WriteJson(w, tasks); });
}

void GetTask(web::Context& c) {
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  models::Task task;
  if (!LookupTask(c, *project, task,
                  {"Project", "AssignedTo", "CreatedBy", "Comments", "Comments.User", "Files",
                   "Subtasks", "Subtasks.AssignedTo", "Labels"})) {
    return;
  }
  WriteRecord(c, 200, "Task retrieved successfully", task);
}

void UpdateTask(web::Context& c) {
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  models::Task task;
  if (!LookupTask(c, *project, task, {})) return;

  UpdateTaskRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  if (!req.Title.empty()) task.Title = std::move(req.Title);
  if (!req.Description.empty()) task.Description = std::move(req.Description);
  if (!req.Status.empty()) {
    task.Status = std::move(req.Status);
    // Every update into "done" stamps the time again, even for a task done already.
    if (task.Status == "done") task.MarkAsCompleted();
  }
  if (!req.Priority.empty()) task.Priority = std::move(req.Priority);
  if (req.AssignedToID) task.AssignedToID = req.AssignedToID;
  if (req.Position) task.Position = *req.Position;
  ApplyDueDate(req.DueDate, task);

  if (!models::Save(task).ok()) return ErrorResponse(c, 500, "Failed to update task");

  models::Task fresh;
  if (models::FirstByID(fresh, models::Value(task.ID), kTaskListPreloads).ok()) {
    task = std::move(fresh);
  }
  WriteRecord(c, 200, "Task updated successfully", task);
}

void DeleteTask(web::Context& c) {
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  models::Task task;
  if (!LookupTask(c, *project, task, {})) return;
  // Only the task's own row: its subtasks, comments, files and label links stay.
  if (!models::SoftDelete(task).ok()) return ErrorResponse(c, 500, "Failed to delete task");
  SuccessResponse(c, 200, "Task deleted successfully");
}

void CreateSubtask(web::Context& c) {
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  models::Task task;
  if (!LookupTask(c, *project, task, {})) return;

  CreateSubtaskRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  models::Subtask subtask;
  subtask.Title = std::move(req.Title);
  subtask.Description = std::move(req.Description);
  subtask.Status = "todo";
  subtask.Position = 0;
  subtask.ParentTaskID = task.ID;
  subtask.AssignedToID = req.AssignedToID;
  if (!models::Insert(subtask).ok()) return ErrorResponse(c, 500, "Failed to create subtask");

  models::Subtask fresh;
  if (models::FirstByID(fresh, models::Value(subtask.ID), {"AssignedTo"}).ok()) {
    subtask = std::move(fresh);
  }
  WriteRecord(c, 201, "Subtask created successfully", subtask);
}

void AddComment(web::Context& c) {
  const auto* user = c.Get<models::User>("user");
  if (user == nullptr) return ErrorResponse(c, 401, "User not authenticated");
  const models::Project* project = ProjectOrAnswer(c);
  if (project == nullptr) return;

  models::Task task;
  if (!LookupTask(c, *project, task, {})) return;

  CreateCommentRequest req;
  if (auto err = json::Bind(c.Body(), req)) return BindingErrorResponse(c, *err);

  models::Comment comment;
  comment.Content = std::move(req.Content);
  comment.TaskID = task.ID;
  comment.UserID = user->ID;  // the author is who signed in, whatever the body says
  if (!models::Insert(comment).ok()) return ErrorResponse(c, 500, "Failed to create comment");

  models::Comment fresh;
  if (models::FirstByID(fresh, models::Value(comment.ID), {"User"}).ok()) {
    comment = std::move(fresh);
  }
  WriteRecord(c, 201, "Comment added successfully", comment);
}

}  // namespace tarnwell::api
