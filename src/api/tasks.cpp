// The task handlers and the two that add subtasks and comments to a task.
#include "api/tasks.h"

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
#include "models/records.h"
#include "models/store.h"

namespace tarnwell::api {

// Each row names a field, its JSON key, the member it fills and its rule. The table is built on
// the first call and lives until the program ends, so the returned reference stays valid. Status
// and position have no row: CreateTask sets them itself.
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

// Nothing here is marked required, so a body may carry just the fields to change. UpdateTask takes
// an empty text or an unset optional as "keep what is stored".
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

// As for a new task, the starting status and position are not read from the body; CreateSubtask
// sets them.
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

// The same partial form as UpdateTaskRequest, without priority and due date.
const json::BindSchema<UpdateSubtaskRequest>& UpdateSubtaskRequest::Schema() {
  static const json::BindSchema<UpdateSubtaskRequest> k{
      "UpdateSubtaskRequest",
      {
          {"Title", "title", &UpdateSubtaskRequest::Title, ""},
          {"Description", "description", &UpdateSubtaskRequest::Description, ""},
          {"Status", "status", &UpdateSubtaskRequest::Status, ""},
          {"Position", "position", &UpdateSubtaskRequest::Position, ""},
          {"AssignedToID", "assigned_to_id", &UpdateSubtaskRequest::AssignedToID, ""},
      }};
  return k;
}

// Content is required here, unlike the texts of the other updates, because UpdateComment assigns
// it without testing for an empty value.
const json::BindSchema<UpdateCommentRequest>& UpdateCommentRequest::Schema() {
  static const json::BindSchema<UpdateCommentRequest> k{
      "UpdateCommentRequest",
      {
          {"Content", "content", &UpdateCommentRequest::Content, "required"},
      }};
  return k;
}

namespace {

// The path's task within the project. The path text is bound as it came, as a text
// parameter: SQLite matches it against the integer id only when it reads as a number.
// Answers the failure itself and returns nothing.
[[nodiscard]] std::optional<models::Task> LookupTask(web::Context& c,
                                                     const models::Project& project,
                                                     const models::Preloads& preloads = {}) {
  const std::string_view task_id = c.Param("task_id");
  // Answered before the store is asked, and with 400; LookupChild answers an empty id with its 404
  // instead.
  if (task_id.empty()) {
    ErrorResponse(c, 400, "Task ID required");
    return std::nullopt;
  }
  models::Task task;
  // The project id is part of the condition, so a task of another project is not found through
  // this path: asking for task 7 of project 2 under project 1 gives the same 404 as an id that
  // does not exist.
  const Status status =
      models::First(task, "id = ? AND project_id = ?",
                    {models::Value(std::string(task_id)), models::Value(project.ID)}, preloads);
  if (!status.ok()) {
    LookupFailed(c, status, 404, "Task not found");
    return std::nullopt;
  }
  return task;
}

// A due date that does not parse is ignored, keeping the previous value.
void ApplyDueDate(const std::string& text, models::Task& task) {
  // An empty text is how a request without the field arrives. A new task then stays without a due
  // date, and an updated one keeps the date it has.
  if (text.empty()) return;
  if (auto parsed = models::Time::ParseRFC3339(text)) task.DueDate = *parsed;
}

}  // namespace

// The guards come first and answer their own failures, so a null from either just ends the
// handler. The body is bound after them, and nothing is written until it has bound.
void CreateTask(web::Context& c) {
  const models::User* user = RequireUser(c);
  if (user == nullptr) return;
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  CreateTaskRequest req;
  // `bound` is declared in the condition so that it outlives the call below, which takes its
  // message as a view.
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  models::Task task;
  task.Title = std::move(req.Title);
  task.Description = std::move(req.Description);
  task.Status = "todo";
  // An omitted priority becomes "medium". Another text is stored as sent: "asap" is kept, and the
  // priority sort then gives it rank 0, below "low".
  task.Priority = req.Priority.empty() ? "medium" : std::move(req.Priority);
  ApplyDueDate(req.DueDate, task);
  // New tasks share position 0, so in the default order they stand before tasks with a positive
  // position, and among themselves the newest comes first.
  task.Position = 0;
  // The project and the creator come from the guards; the request has no fields for them, so a
  // body cannot choose either.
  task.ProjectID = project->ID;
  task.CreatedByID = user->ID;
  task.AssignedToID = req.AssignedToID;
  // The insert has to leave the new id in `task`, since the read-back below finds the row by it.
  if (!models::Insert(task).ok()) return ErrorResponse(c, 500, "Failed to create task");

  // A failed read-back is not reported: the answer then carries the task as inserted.
  ReadBack(task, preload::kTaskCreated);
  RecordResponse(c, 201, "Task created successfully", task);
}

namespace {

// Today's order of the task list; it also breaks the ties of every sort key, and the id
// last makes pages stable.
constexpr std::string_view kTaskOrder = "position ASC, created_at DESC";
constexpr std::string_view kTaskTies = "position ASC, created_at DESC, id DESC";

// Priority is free text; the four usual values sort by urgency, anything else before low.
constexpr std::string_view kPriorityRank =
    "CASE priority WHEN 'low' THEN 1 WHEN 'medium' THEN 2 WHEN 'high' THEN 3 "
    "WHEN 'urgent' THEN 4 ELSE 0 END";

// Each entry holds a request key with its ascending and descending ORDER BY text. The list is put
// together once, on the first call, because the instant expressions are joined at run time; later
// calls return the same vector.
const std::vector<SortKey>& TaskSortKeys() {
  static const std::vector<SortKey> keys = [] {
    const std::string created = models::InstantOrder("created_at");
    const std::string updated = models::InstantOrder("updated_at");
    const std::string due = models::InstantOrder("due_date");
    // Copied into a std::string because a string_view cannot be joined to a literal with +. The
    // descending form starts with "urgent" (4) and ends with unknown texts (0).
    const std::string rank(kPriorityRank);
    return std::vector<SortKey>{
        {"position", "position ASC", "position DESC"},
        {"created_at", created + " ASC", created + " DESC"},
        {"updated_at", updated + " ASC", updated + " DESC"},
        // Tasks without a due date come last either way.
        {"due_date", "due_date IS NULL, " + due + " ASC", "due_date IS NULL, " + due + " DESC"},
        {"priority", rank + " ASC", rank + " DESC"},
        {"title", "LOWER(title) ASC, title ASC", "LOWER(title) DESC, title DESC"},
    };
  }();
  return keys;
}

// The filters of the task list on top of the project; false when one was answered 400.
bool ReadTaskFilters(web::Context& c, models::Where& where) {
  // Values within one list are alternatives, while separate filters must hold together: asking for
  // a status and a priority gives the tasks that match both. The texts are not compared with a set
  // of known names here.
  if (auto status = QueryValue(c, "status")) where.AndIn("status", SplitList(*status));
  if (auto priority = QueryValue(c, "priority")) where.AndIn("priority", SplitList(*priority));
  // Two levels, because there are three cases: the outer optional is empty when the parameter is
  // absent, the inner one when the request asks for tasks without an assignee, and otherwise it
  // holds the user id. The `true` passed to ReadId admits the middle case.
  std::optional<std::optional<uint64_t>> assignee;
  if (!ReadId(c, "assigned_to_id", true, assignee)) return false;
  if (assignee) {
    if (*assignee) {
      where.And("assigned_to_id = ?", {models::Value(**assignee)});
    } else {
      where.And("assigned_to_id IS NULL");
    }
  }
  std::optional<std::optional<uint64_t>> label;
  // With `false` an id is the one accepted form, and the code below relies on that when it
  // dereferences the inner optional without a test.
  if (!ReadId(c, "label_id", false, label)) return false;
  // A subquery rather than a join keeps one row per task, and lets the count and the page use the
  // same condition text. The inner tasks.project_id refers to the task row being tested.
  if (label) {
    // Only a live label of this project selects anything.
    where.And(
        "id IN (SELECT task_id FROM task_labels WHERE label_id IN (SELECT id FROM labels "
        "WHERE id = ? AND project_id = tasks.project_id AND deleted_at IS NULL))",
        {models::Value(**label)});
  }
  std::optional<models::Time> before, after;
  // The || stops at the first bound that fails, so one request does not get two error answers.
  // Neither bound is applied until both have been read.
  if (!ReadInstant(c, "due_before", before) || !ReadInstant(c, "due_after", after)) return false;
  if (before) where.AndBefore("due_date", *before);
  if (after) where.AndAfter("due_date", *after);
  if (auto q = QueryValue(c, "q")) where.AndContains({"title", "description"}, *q);
  return true;
}

// The four counts of each listed task: one statement per count, whatever the page size.
bool LoadCounts(const std::vector<models::Task>& tasks, std::vector<models::TaskCounts>& counts) {
  std::vector<uint64_t> ids;
  ids.reserve(tasks.size());
  for (const auto& t : tasks) ids.push_back(t.ID);
  std::vector<std::pair<uint64_t, uint64_t>> comments, subtasks, done, files;
  // The chain stops at the first count that fails. Finished subtasks are counted again under their
  // own condition, so they are also part of the subtask count: five subtasks with two done give 5
  // and 2.
  if (!models::CountPer<models::Comment>(comments, "task_id", ids).ok() ||
      !models::CountPer<models::Subtask>(subtasks, "parent_task_id", ids).ok() ||
      !models::CountPer<models::Subtask>(done, "parent_task_id", ids, "status = ?",
                                         {models::Value(std::string("done"))})
           .ok() ||
      !models::CountPer<models::FileUpload>(files, "task_id", ids).ok()) {
    return false;
  }
  // A task whose id is not in the list has a count of zero, so a missing pair is an ordinary case
  // and not an error.
  auto find = [](const std::vector<std::pair<uint64_t, uint64_t>>& list, uint64_t id) {
    for (const auto& [key, n] : list) {
      if (key == id) return n;
    }
    return uint64_t{0};
  };
  // Emptied first so that counts[i] belongs to tasks[i]; GetTasks pairs the two lists by index
  // when it writes the summary.
  counts.clear();
  for (const auto& t : tasks) {
    // The order must follow the fields of TaskCounts. The four values have the same type, so the
    // compiler would not notice two of them swapped.
    counts.push_back(
        {find(comments, t.ID), find(subtasks, t.ID), find(done, t.ID), find(files, t.ID)});
  }
  return true;
}

}  // namespace

// Reads the whole query string before the first list statement, so a bad parameter costs no
// search. Each reader that returns false has already answered. After that the request takes one of
// two paths, a counted page or the full list, and either can be written in the full or the summary
// form.
void GetTasks(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  // A missing view means the full one. An unknown word is refused rather than treated as full, so
  // a misspelt "summary" does not quietly bring the long form.
  bool summary = false;
  if (auto view = QueryValue(c, "view")) {
    if (*view == "summary") {
      summary = true;
    } else if (*view != "full") {
      return ErrorResponse(c, 400, "Invalid view: must be summary or full");
    }
  }
  PageRequest page;
  if (!ReadPage(c, page)) return;
  // Starts as the default order, which stays in place when the request names no sort key.
  std::string order(kTaskOrder);
  if (!ReadSort(c, TaskSortKeys(), kTaskTies, order)) return;
  // Still equal to the default means no sort was chosen. A page then needs the id as last key: two
  // tasks with equal position and creation time could otherwise change places between two
  // requests, and one would show up on both pages or on neither. The unpaged list has no such seam
  // and keeps the shorter order.
  if (page.paged && order == kTaskOrder) order = kTaskTies;
  // The project condition goes in before the filters, which add to it, so they choose among this
  // project's tasks.
  models::Where where;
  where.And("project_id = ?", {models::Value(project->ID)});
  if (!ReadTaskFilters(c, where)) return;

  // Preloads is spelled out in both branches so that the conditional has a single type.
  const models::Preloads preloads =
      summary ? models::Preloads(preload::kTaskSummary) : models::Preloads(preload::kTaskList);
  std::vector<models::Task> tasks;
  uint64_t total = 0;
  Status status = Status::Ok();
  if (page.paged) {
    // Counted with the same condition and values as the page, so the total describes the filtered
    // list and not the whole project. A failed count skips the page read and falls through to the
    // shared error answer.
    status = models::Count<models::Task>(total, where.sql(), where.values());
    if (status.ok()) {
      status = models::FindPage(tasks, where.sql(), where.values(), order, page.per_page,
                                page.offset(), preloads);
    }
  } else {
    status = models::FindAll(tasks, where.sql(), where.values(), order, preloads);
  }
  if (!status.ok()) return ErrorResponse(c, 500, "Failed to fetch tasks");
  std::vector<models::TaskCounts> counts;
  // Loaded before the page headers are set, so a failure here answers without them. The full form
  // does not need these counts and skips the four statements.
  if (summary && !LoadCounts(tasks, counts)) return ErrorResponse(c, 500, "Failed to fetch tasks");

  // The headers have to be in place before SuccessResponse hands over the body. Without paging,
  // `total` is still 0 and is not reported.
  if (page.paged) WritePageHeaders(c, page, total);
  // Written straight from the records into the answer: the list can be long.
  SuccessResponse(c, 200, "Tasks retrieved successfully", [&](json::JsonWriter& w) {
    if (!summary) return models::WriteJson(w, tasks);
    w.BeginArray();
    for (size_t i = 0; i < tasks.size(); ++i) models::WriteSummaryJson(w, tasks[i], counts[i]);
    w.EndArray();
  });
}

void GetTask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  // The lookup is given the detail preloads, so the related records come with the task and there
  // is no read-back as after a write.
  std::optional<models::Task> task = LookupTask(c, *project, preload::kTaskDetail);
  if (!task) return;
  // Its project is the row the guard read a moment ago: one read fewer. Shown, as when
  // loaded with the task, without lists of its own.
  task->Project = *project;
  // Acts on the task's own project field, so the project held by the guard keeps its members.
  task->Project.Members.reset();
  RecordResponse(c, 200, "Task retrieved successfully", *task);
}

// A partial update: the stored task is loaded, the fields that were sent are laid over it, and the
// result is saved and read again. The body is bound after the lookup, so an unknown task answers
// 404 even when the body is malformed too.
void UpdateTask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;

  UpdateTaskRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // An empty text counts as not sent. With {"priority":"high"} the title, description and status
  // stay as loaded, and just the priority changes.
  if (!req.Title.empty()) task->Title = std::move(req.Title);
  if (!req.Description.empty()) task->Description = std::move(req.Description);
  if (!req.Status.empty()) {
    // The test below reads task->Status because req.Status has been moved from at this point.
    task->Status = std::move(req.Status);
    // Every update into "done" stamps the time again, even for a task done already.
    if (task->Status == "done") task->MarkAsCompleted();
  }
  if (!req.Priority.empty()) task->Priority = std::move(req.Priority);
  if (req.AssignedToID) task->AssignedToID = req.AssignedToID;
  // Position is optional rather than a plain number so that 0 can be told from absent:
  // {"position":0} moves the task to 0, while a body without it leaves the place alone.
  if (req.Position) task->Position = *req.Position;
  ApplyDueDate(req.DueDate, *task);

  if (!models::Save(*task).ok()) return ErrorResponse(c, 500, "Failed to update task");

  // Loads the relations a list entry has. The lookup above asked for none, so without this step
  // the answer would lack them.
  ReadBack(*task, preload::kTaskList);
  RecordResponse(c, 200, "Task updated successfully", *task);
}

void DeleteTask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  // Only the task's own row: its subtasks, comments, files and label links stay.
  if (!models::SoftDelete(*task).ok()) return ErrorResponse(c, 500, "Failed to delete task");
  SuccessResponse(c, 200, "Task deleted successfully");
}

// Needs the project but not the user, since a subtask records no creator.
void CreateSubtask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;

  CreateSubtaskRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  models::Subtask subtask;
  subtask.Title = std::move(req.Title);
  subtask.Description = std::move(req.Description);
  subtask.Status = "todo";
  subtask.Position = 0;
  // Taken from the row that was found, not from the path text, so the parent is known to belong to
  // the project.
  subtask.ParentTaskID = task->ID;
  subtask.AssignedToID = req.AssignedToID;
  if (!models::Insert(subtask).ok()) return ErrorResponse(c, 500, "Failed to create subtask");

  ReadBack(subtask, preload::kSubtaskCreated);
  RecordResponse(c, 201, "Subtask created successfully", subtask);
}

// The user is needed as the comment's author, so the sign-in guard runs here as well as the
// project guard.
void AddComment(web::Context& c) {
  const models::User* user = RequireUser(c);
  if (user == nullptr) return;
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;

  CreateCommentRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  models::Comment comment;
  comment.Content = std::move(req.Content);
  comment.TaskID = task->ID;
  comment.UserID = user->ID;  // the author is who signed in, whatever the body says
  if (!models::Insert(comment).ok()) return ErrorResponse(c, 500, "Failed to create comment");

  ReadBack(comment, preload::kCommentCreated);
  RecordResponse(c, 201, "Comment added successfully", comment);
}

namespace {

// A record of the path's `param` that belongs to `owner_id` through `owner_column`, as
// LookupTask does for tasks; answers the failure itself and returns nothing.
template <class T>
[[nodiscard]] std::optional<T> LookupChild(web::Context& c, std::string_view param,
                                           std::string_view owner_column, uint64_t owner_id,
                                           std::string_view not_found,
                                           const models::Preloads& preloads = {}) {
  // The column name becomes part of the SQL text, so callers must pass a fixed name from the code,
  // as they do with "task_id", "parent_task_id" and "project_id". The two ids travel as bound
  // values.
  const std::string condition = "id = ? AND " + std::string(owner_column) + " = ?";
  const std::string_view id = c.Param(param);
  T record;
  if (id.empty()) {
    ErrorResponse(c, 404, not_found);
    return std::nullopt;
  }
  // Both ids must match one row: subtask 7 of task 3, asked for under task 4, is answered as not
  // found.
  const Status found = models::First(
      record, condition, {models::Value(std::string(id)), models::Value(owner_id)}, preloads);
  if (!found.ok()) {
    LookupFailed(c, found, 404, not_found);
    return std::nullopt;
  }
  return record;
}

}  // namespace

// Walks down from project to task to subtask, each lookup bound to the row found before it, so the
// chain proves that the subtask belongs to this project. Then the same partial update as for a
// task.
void UpdateSubtask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  std::optional<models::Subtask> subtask = LookupChild<models::Subtask>(
      c, "subtask_id", "parent_task_id", task->ID, "Subtask not found");
  if (!subtask) return;

  UpdateSubtaskRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  if (!req.Title.empty()) subtask->Title = std::move(req.Title);
  if (!req.Description.empty()) subtask->Description = std::move(req.Description);
  // Without a status in the body the completion time is left alone, so renaming a finished subtask
  // does not change when it was finished.
  if (!req.Status.empty()) {
    subtask->Status = std::move(req.Status);
    // As for tasks, every update into "done" stamps the time; leaving "done" clears it.
    if (subtask->Status == "done") {
      subtask->CompletedAt = models::Time::Now();
    } else {
      subtask->CompletedAt.reset();
    }
  }
  if (req.Position) subtask->Position = *req.Position;
  if (req.AssignedToID) subtask->AssignedToID = req.AssignedToID;
  if (!models::Save(*subtask).ok()) return ErrorResponse(c, 500, "Failed to update subtask");

  // The same preloads as after creation, so both answers have the same shape.
  ReadBack(*subtask, preload::kSubtaskCreated);
  RecordResponse(c, 200, "Subtask updated successfully", *subtask);
}

// The task is looked up first although just the subtask is removed, because the subtask's own
// condition names its parent and not the project.
void DeleteSubtask(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  std::optional<models::Subtask> subtask = LookupChild<models::Subtask>(
      c, "subtask_id", "parent_task_id", task->ID, "Subtask not found");
  if (!subtask) return;
  if (!models::SoftDelete(*subtask).ok()) return ErrorResponse(c, 500, "Failed to delete subtask");
  SuccessResponse(c, 200, "Subtask deleted successfully");
}

void UpdateComment(web::Context& c) {
  const models::User* user = RequireUser(c);
  if (user == nullptr) return;
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  std::optional<models::Comment> comment =
      LookupChild<models::Comment>(c, "comment_id", "task_id", task->ID, "Comment not found");
  if (!comment) return;
  // The right is checked before the body is looked at.
  if (comment->UserID != user->ID) {
    return ErrorResponse(c, 403, "Only the author can edit a comment");
  }

  UpdateCommentRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }
  // Assigned without a test for empty: binding has already insisted on the field.
  comment->Content = std::move(req.Content);
  if (!models::Save(*comment).ok()) return ErrorResponse(c, 500, "Failed to update comment");

  ReadBack(*comment, preload::kCommentCreated);
  RecordResponse(c, 200, "Comment updated successfully", *comment);
}

void DeleteComment(web::Context& c) {
  const models::User* user = RequireUser(c);
  if (user == nullptr) return;
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  std::optional<models::Comment> comment =
      LookupChild<models::Comment>(c, "comment_id", "task_id", task->ID, "Comment not found");
  if (!comment) return;
  // The author needs no role, so the members are loaded just for someone else's request. With a
  // comment by user 8, user 5 may remove it as "manager", while a role such as "member" gets 403.
  if (comment->UserID != user->ID) {
    const models::Project* managed = RequireProjectMembers(c);
    if (managed == nullptr) return;
    if (!MayManage(*managed, user->ID)) return ErrorResponse(c, 403, "Insufficient permissions");
  }
  if (!models::SoftDelete(*comment).ok()) return ErrorResponse(c, 500, "Failed to delete comment");
  SuccessResponse(c, 200, "Comment deleted successfully");
}

namespace {

// Attach and detach: find the task and a live label of its project, change the link, and
// answer with the task as an update does.
void ChangeLabel(web::Context& c, bool attach) {
  // Task and label are both looked up against this project's id, so a label of one project cannot
  // be tied to a task of another. Whether the link already exists is not tested here, as both
  // changes may be repeated.
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return;
  std::optional<models::Task> task = LookupTask(c, *project);
  if (!task) return;
  std::optional<models::Label> label =
      LookupChild<models::Label>(c, "label_id", "project_id", project->ID, "Label not found");
  if (!label) return;
  const Status status = attach ? models::AddTaskLabel(task->ID, label->ID)
                               : models::RemoveTaskLabel(task->ID, label->ID);
  if (!status.ok()) {
    return ErrorResponse(c, 500, attach ? "Failed to attach label" : "Failed to detach label");
  }
  // The link is kept in a table of its own, so `task` does not change with it; reading the task
  // again is what brings the new set of labels into the answer.
  ReadBack(*task, preload::kTaskList);
  RecordResponse(c, 200, attach ? "Label attached successfully" : "Label detached successfully",
                 *task);
}

}  // namespace

void AttachLabel(web::Context& c) { ChangeLabel(c, true); }
void DetachLabel(web::Context& c) { ChangeLabel(c, false); }

}  // namespace tarnwell::api
