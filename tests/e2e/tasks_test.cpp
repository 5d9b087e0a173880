// Tasks, subtasks and comments over loopback: the task lookup, the values of new records,
// the update rules, the list order, the associations each answer loads, soft delete, and
// the cost of the list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// Sends HTTP requests to the task endpoints of a running server and compares the JSON answers with
// the rows read straight from the store. The fixture seeds two users and two projects before each
// test and holds their bearer headers; Call sends a request as one of the users, and StoredTask
// and CountRows look past the answer at what was written. The table-driven tests hold expected
// values as JSON scalar text, so one string can state a text, a number or null. Rows that need
// chosen times or a state the API does not accept are inserted directly.
models::Time At(int64_t unix_seconds) {
  models::Time t;
  t.unix_seconds = unix_seconds;
  return t;
}

// Serves as an old timestamp: a time the server stamps during a test differs from it and sorts
// after it.
constexpr int64_t k2020 = 1577836800;  // 2020-01-01T00:00:00Z
// Used as a due date; the baseline text in the update test has to name the same instant.
constexpr int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

// A value inside a JSON document by a dotted path ("assigned_to.email").
Json Field(const Json& root, const std::string& path) {
  Json v = root;
  size_t start = 0;
  // The bound is <= and each step moves start past the dot. For "assigned_to.email" (17
  // characters) the dot is at 11, so the segments start at 0 and 12, and start ends at 18, which
  // stops the loop.
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    // With no dot left the segment runs to the end of the path.
    if (dot == std::string::npos) dot = path.size();
    v = v[std::string_view(path).substr(start, dot - start)];
    start = dot + 1;
  }
  return v;
}

// Both users belong to "Main", the project the task paths name. "Other" gets no member row here
// and holds the tasks that must stay invisible from "Main".
class TasksTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure in the base only returns from the base's own SetUp, so without this check
    // the inserts below would run on a fixture that is not ready.
    if (HasFatalFailure()) return;
    owner_ = InsertUser("owner@example.com");
    member_ = InsertUser("member@example.com");
    project_ = InsertProject("Main", owner_.ID);
    InsertMember(project_.ID, member_.ID);
    other_project_ = InsertProject("Other", owner_.ID);
    owner_auth_ = BearerFor(owner_, settings_.signing_key);
    member_auth_ = BearerFor(member_, settings_.signing_key);
  }

  std::string TasksPath(const models::Project& p) const {
    return "/api/v1/projects/" + std::to_string(p.ID) + "/tasks";
  }
  // Takes the id as text so that a test can put "abc" or an escaped string in the path. The path
  // is built under project_ even for the id of a task in another project, which is how the lookup
  // tests ask for a foreign task.
  std::string TaskPath(const std::string& task_id) const {
    return TasksPath(project_) + "/" + task_id;
  }
  std::string TaskPath(uint64_t task_id) const { return TaskPath(std::to_string(task_id)); }

  // Sends as the owner unless auth points to another header, so a test that cares who acts passes
  // &member_auth_.
  HttpResult Call(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::string* auth = nullptr) {
    // POST and PUT are flagged as having a body even when it is empty; the tests that expect a
    // binding failure for "" depend on that.
    const bool has_body = method == "POST" || method == "PUT";
    return Do({method, path, body, {auth ? *auth : owner_auth_}, has_body});
  }

  // The stored row as the JSON form writes it (no associations loaded).
  Json StoredTask(uint64_t id) {
    models::Task task;
    // A failed lookup gives a default Json. A soft-deleted row counts as not found here, which the
    // delete tests check through Exists().
    if (!models::FirstByID(task, models::Value(id)).ok()) return Json();
    std::string out;
    json::JsonWriter w(out);
    models::WriteJson(w, task);
    return Json::Parse(out);
  }

  // The condition is a query fragment with one ? that the id fills, such as "task_id = ?". The
  // check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value.
  template <class T>
  size_t CountRows(const std::string& condition, uint64_t id) {
    std::vector<T> rows;
    EXPECT_TRUE(models::FindAll(rows, condition, {models::Value(id)}).ok());
    return rows.size();
  }

  // GoogleTest builds a new fixture object for each test, so SetUp fills these afresh and no test
  // sees the ids of another.
  models::User owner_, member_;
  models::Project project_, other_project_;
  std::string owner_auth_, member_auth_;
};

// Compared as a whole body, so an unknown, deleted, foreign or non-numeric id must give exactly
// the same text, and the answer does not tell which of them it was.
constexpr char kNotFound[] = R"({"success":false,"message":"","error":"Task not found"})";

// Follows one task through its life. The later steps use the id that the create step returned, so
// a failed create ends the test.
TEST_F(TasksTest, CreateListReadUpdateDelete) {
  // Kept for the end of the test: once the task is deleted, the list must equal this body again,
  // with an empty array and not null.
  auto empty = Call("GET", TasksPath(project_));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"success":true,"message":"Tasks retrieved successfully","data":[]})");

  // The spaces around the description must come back as they were sent. The member is both sender
  // and assignee, so created_by and assigned_to show the same user in the answers.
  const std::string create_body = R"({"title":"Write docs","description":"  all of it ",)"
                                  R"("due_date":"2030-01-02T03:04:05Z","assigned_to_id":)" +
                                  std::to_string(member_.ID) + "}";
  auto created = Call("POST", TasksPath(project_), create_body, &member_auth_);
  ASSERT_EQ(created.status, 201) << created.body;
  // Searches the raw text, which covers the nested user objects as well as the task itself.
  EXPECT_EQ(created.body.find("password"), std::string::npos) << created.body;
  Json c = Json::Parse(created.body);
  EXPECT_EQ(c["message"].Str(), "Task created successfully");
  Json task = c["data"];
  const uint64_t id = task["id"].Uint();
  // An unloaded record shows id 0, so a real id has to be above it before it can serve in a path.
  ASSERT_GT(id, 0u);
  EXPECT_EQ(task["title"].Str(), "Write docs");
  EXPECT_EQ(task["description"].Str(), "  all of it ");
  EXPECT_EQ(task["due_date"].Str(), "2030-01-02T03:04:05Z");
  EXPECT_EQ(task["project_id"].Uint(), project_.ID);
  EXPECT_EQ(task["created_by_id"].Uint(), member_.ID);
  EXPECT_TRUE(task["deleted_at"].IsNull());
  // Create loads the project, the assignee and the creator, and no list.
  EXPECT_EQ(task["project"]["id"].Uint(), project_.ID);
  EXPECT_EQ(task["project"]["name"].Str(), "Main");
  EXPECT_EQ(task["project"]["owner"]["id"].Uint(), 0u);
  EXPECT_TRUE(task["project"]["members"].IsNull());
  EXPECT_EQ(task["assigned_to"]["email"].Str(), "member@example.com");
  EXPECT_EQ(task["created_by"]["email"].Str(), "member@example.com");
  // Null means the list was not loaded; an empty array means it was loaded and holds nothing. The
  // list and read steps below expect the second form.
  for (const char* list : {"comments", "files", "subtasks", "labels"}) {
    EXPECT_TRUE(task[list].IsNull()) << list;
  }

  auto listed = Call("GET", TasksPath(project_), "", &member_auth_);
  ASSERT_EQ(listed.status, 200) << listed.body;
  Json l = Json::Parse(listed.body);
  EXPECT_EQ(l["message"].Str(), "Tasks retrieved successfully");
  ASSERT_EQ(l["data"].size(), 1u);
  Json item = l["data"][0];
  EXPECT_EQ(item["id"].Uint(), id);
  // The list leaves the project out: the empty project record, with its empty owner.
  EXPECT_EQ(item["project"]["id"].Uint(), 0u);
  EXPECT_EQ(item["project"]["created_at"].Str(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(item["project"]["owner"]["id"].Uint(), 0u);
  EXPECT_EQ(item["assigned_to"]["id"].Uint(), member_.ID);
  EXPECT_EQ(item["created_by"]["id"].Uint(), member_.ID);
  for (const char* list : {"comments", "files", "subtasks", "labels"}) {
    EXPECT_TRUE(item[list].IsArray() && item[list].size() == 0) << list << " " << listed.body;
  }

  auto read = Call("GET", TaskPath(id));
  ASSERT_EQ(read.status, 200) << read.body;
  Json r = Json::Parse(read.body);
  EXPECT_EQ(r["message"].Str(), "Task retrieved successfully");
  EXPECT_EQ(r["data"]["project"]["id"].Uint(), project_.ID);
  EXPECT_EQ(r["data"]["assigned_to"]["id"].Uint(), member_.ID);
  EXPECT_EQ(r["data"]["created_by"]["id"].Uint(), member_.ID);
  for (const char* list : {"comments", "files", "subtasks", "labels"}) {
    EXPECT_TRUE(r["data"][list].IsArray()) << list;
  }

  // Sent by the owner on a task the member created: created_by must still be the member
  // afterwards, and the description, which the body leaves out, must keep its value.
  auto updated = Call("PUT", TaskPath(id), R"({"title":"Write more docs"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  Json u = Json::Parse(updated.body);
  EXPECT_EQ(u["message"].Str(), "Task updated successfully");
  EXPECT_EQ(u["data"]["title"].Str(), "Write more docs");
  EXPECT_EQ(u["data"]["description"].Str(), "  all of it ");
  // An update answer leaves the project unloaded, as the list does, although the create and read
  // answers carry it.
  EXPECT_EQ(u["data"]["project"]["id"].Uint(), 0u);
  EXPECT_EQ(u["data"]["created_by"]["id"].Uint(), member_.ID);
  EXPECT_TRUE(u["data"]["comments"].IsArray());

  auto deleted = Call("DELETE", TaskPath(id));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"success":true,"message":"Task deleted successfully"})");
  // DELETE is tried again too: a second delete finds no live task and answers 404, not a repeated
  // success.
  for (const char* method : {"GET", "DELETE"}) {
    auto again = Call(method, TaskPath(id));
    EXPECT_EQ(again.status, 404) << method;
    EXPECT_EQ(again.body, kNotFound) << method;
  }
  EXPECT_EQ(Call("GET", TasksPath(project_)).body, empty.body);
  // The row stays, soft-deleted.
  EXPECT_FALSE(StoredTask(id).Exists());
}

// Each case names only the fields it is about. Values sent for status, position, completed_at,
// project_id and created_by_id have no effect. A due_date that is not a full timestamp becomes
// null without an error: "2030-01-02" lacks the time part, while "2030-01-02T03:04:05.25+02:00"
// keeps its fraction and its offset. An unknown assignee id is stored as given, and the loaded
// assigned_to is null.
TEST_F(TasksTest, CreateSetsTheValuesOfANewTask) {
  struct Case {
    std::string body;
    // The expected text is JSON, so a string keeps its quotes while a number or null has none.
    std::map<std::string, std::string> expect;  // dotted path -> Json::Scalar()
  } cases[] = {
      {R"({"title":"a"})",
       {{"status", R"("todo")"},
        {"priority", R"("medium")"},
        {"position", "0"},
        {"due_date", "null"},
        {"completed_at", "null"},
        {"assigned_to_id", "null"},
        {"assigned_to", "null"}}},
      {R"({"title":"a","priority":""})", {{"priority", R"("medium")"}}},
      {R"({"title":"a","priority":"urgent!"})", {{"priority", R"("urgent!")"}}},
      {R"({"title":"a","status":"done","position":7,"completed_at":"2030-01-01T00:00:00Z"})",
       {{"status", R"("todo")"}, {"position", "0"}, {"completed_at", "null"}}},
      {R"({"title":"a","due_date":"tomorrow"})", {{"due_date", "null"}}},
      {R"({"title":"a","due_date":"2030-01-02"})", {{"due_date", "null"}}},
      {R"({"title":"a","due_date":"2030-01-02T03:04:05.25+02:00"})",
       {{"due_date", R"("2030-01-02T03:04:05.25+02:00")"}}},
      {R"({"title":"a","assigned_to_id":999999})",
       {{"assigned_to_id", "999999"}, {"assigned_to", "null"}}},
      {R"({"title":"a","assigned_to_id":null})", {{"assigned_to_id", "null"}}},
      {R"({"title":"a","project_id":424242,"created_by_id":424242})",
       {{"project_id", std::to_string(project_.ID)}, {"created_by_id", std::to_string(owner_.ID)}}},
  };
  for (const auto& tc : cases) {
    // Sent as the owner, which is why the last case expects the owner's id in created_by_id.
    auto r = Call("POST", TasksPath(project_), tc.body);
    ASSERT_EQ(r.status, 201) << tc.body << " " << r.body;
    Json data = Json::Parse(r.body)["data"];
    Json stored = StoredTask(data["id"].Uint());
    for (const auto& [path, want] : tc.expect) {
      EXPECT_EQ(Field(data, path).Scalar(), want) << tc.body << " answer " << path;
      // StoredTask loads no associations, so assigned_to and anything below a dot can be checked
      // in the answer only.
      if (path.find('.') == std::string::npos && path != "assigned_to") {
        EXPECT_EQ(Field(stored, path).Scalar(), want) << tc.body << " stored " << path;
      }
    }
  }
}

// An empty title fails the required rule just as a missing one does, so both cases expect the same
// text. An assignee id must be a non-negative number: -1 and the string "3" are both refused.
TEST_F(TasksTest, CreateRejectsBodiesThatFailToBindAndWritesNothing) {
  struct Case {
    std::string body;
    std::string error;  // exact, or a fragment when `fragment`
    bool fragment;
  } cases[] = {
      {"", "EOF", false},
      {"{}",
       "Key: 'CreateTaskRequest.Title' Error:Field validation for 'Title' failed on the 'required' "
       "tag",
       false},
      {R"({"title":"","priority":"low"})",
       "Key: 'CreateTaskRequest.Title' Error:Field validation for 'Title' failed on the 'required' "
       "tag",
       false},
      {R"({"title":5})", "CreateTaskRequest.title", true},
      {R"({"title":"a","assigned_to_id":-1})", "CreateTaskRequest.assigned_to_id", true},
      {R"({"title":"a","assigned_to_id":"3"})", "CreateTaskRequest.assigned_to_id", true},
      {R"({"title":"a","due_date":20300101})", "CreateTaskRequest.due_date", true},
  };
  for (const auto& tc : cases) {
    auto r = Call("POST", TasksPath(project_), tc.body);
    EXPECT_EQ(r.status, 400) << tc.body;
    Json j = Json::Parse(r.body);
    EXPECT_EQ(j["error"].Str(), "Validation failed") << tc.body;
    // For a value of the wrong type only the request and field name are matched, such as
    // CreateTaskRequest.title; the wording around it is left open.
    if (tc.fragment) {
      EXPECT_NE(j["data"]["error"].Str().find(tc.error), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(j["data"]["error"].Str(), tc.error) << tc.body;
    }
  }
  // One count after the loop covers all the cases, since the project had no task before it.
  EXPECT_EQ(CountRows<models::Task>("project_id = ?", project_.ID), 0u);
}

// Position sorts ascending and, within one position, created_at descending. The three rows at
// position 0 were created at t + 1, t + 3 and t + 2, so they come back as p0-new, p0-mid, p0-old.
TEST_F(TasksTest, ListOrdersByPositionThenNewestFirst) {
  const int64_t t = k2020;
  struct Row {
    const char* title;
    int64_t position;
    int64_t created_at;
  } rows[] = {
      // Inserted out of order, so the ids say nothing about the expected order.
      {"p0-old", 0, t + 1},     {"p1-newest", 1, t + 9}, {"p0-new", 0, t + 3},
      {"p-3-oldest", -3, t},    {"p0-mid", 0, t + 2},    {"p-1", -1, t + 5},
      {"p-1-newer", -1, t + 6},
  };
  for (const auto& row : rows)
    InsertTask(row.title, project_.ID, owner_.ID, row.position, row.created_at);
  // Neither another project's task nor a soft-deleted one is listed.
  InsertTask("elsewhere", other_project_.ID, owner_.ID, -100, t);
  // Position -100 sorts before the listed rows, so either of these two tasks would show at the
  // head of the titles if it leaked in.
  models::Task gone = InsertTask("gone", project_.ID, owner_.ID, -100, t);
  ASSERT_TRUE(models::SoftDelete(gone).ok());

  auto r = Call("GET", TasksPath(project_));
  ASSERT_EQ(r.status, 200) << r.body;
  Json data = Json::Parse(r.body)["data"];
  std::vector<std::string> titles;
  for (size_t i = 0; i < data.size(); ++i) titles.push_back(data[i]["title"].Str());
  EXPECT_EQ(titles, (std::vector<std::string>{"p-3-oldest", "p-1-newer", "p-1", "p0-new", "p0-mid",
                                              "p0-old", "p1-newest"}));
}

// For text fields, null and the empty string both mean "leave as is", so {"title":""} keeps "T".
// For position and assigned_to_id only null means that, and 0 is a value: {"position":0} moves the
// task from 3 to 0. An assignee of 0 or of an unknown user is stored as sent and loads as null. A
// due_date that does not parse leaves the old one in place.
TEST_F(TasksTest, UpdateAppliesEachFieldByItsRule) {
  const std::string member_id = std::to_string(member_.ID);
  // Has to match the row that the loop inserts, field by field. updated_at is left out because a
  // save changes it, and is checked on its own.
  const std::map<std::string, std::string> baseline = {
      {"title", R"("T")"},
      {"description", R"("D")"},
      {"status", R"("in_progress")"},
      {"priority", R"("high")"},
      {"due_date", R"("2030-01-01T00:00:00Z")"},
      {"completed_at", "null"},
      {"position", "3"},
      {"assigned_to_id", member_id},
      {"project_id", std::to_string(project_.ID)},
      {"created_by_id", std::to_string(owner_.ID)},
      {"created_at", R"("2020-01-01T00:00:00Z")"},
  };
  struct Case {
    std::string body;
    std::map<std::string, std::string> changes;  // fields that differ from the baseline
    std::string assigned_to_email;               // "" when "assigned_to" must be null
  } cases[] = {
      {"{}", {}, "member@example.com"},
      {R"({"title":""})", {}, "member@example.com"},
      {R"({"title":null})", {}, "member@example.com"},
      {R"({"title":" New "})", {{"title", R"(" New ")"}}, "member@example.com"},
      {R"({"description":""})", {}, "member@example.com"},
      {R"({"description":null})", {}, "member@example.com"},
      {R"({"description":"New D"})", {{"description", R"("New D")"}}, "member@example.com"},
      {R"({"status":""})", {}, "member@example.com"},
      {R"({"status":null})", {}, "member@example.com"},
      {R"({"status":"review"})", {{"status", R"("review")"}}, "member@example.com"},
      // Only "done" exactly marks completion.
      {R"({"status":"Done"})", {{"status", R"("Done")"}}, "member@example.com"},
      {R"({"status":"done "})", {{"status", R"("done ")"}}, "member@example.com"},
      {R"({"priority":""})", {}, "member@example.com"},
      {R"({"priority":null})", {}, "member@example.com"},
      {R"({"priority":"low"})", {{"priority", R"("low")"}}, "member@example.com"},
      {R"({"due_date":""})", {}, "member@example.com"},
      {R"({"due_date":null})", {}, "member@example.com"},
      {R"({"due_date":"next week"})", {}, "member@example.com"},
      {R"({"due_date":"2031-05-06T07:08:09+01:00"})",
       {{"due_date", R"("2031-05-06T07:08:09+01:00")"}},
       "member@example.com"},
      {R"({"assigned_to_id":null})", {}, "member@example.com"},
      {R"({"assigned_to_id":0})", {{"assigned_to_id", "0"}}, ""},
      {R"({"assigned_to_id":999999})", {{"assigned_to_id", "999999"}}, ""},
      {R"({"assigned_to_id":)" + std::to_string(owner_.ID) + "}",
       {{"assigned_to_id", std::to_string(owner_.ID)}},
       "owner@example.com"},
      {R"({"position":null})", {}, "member@example.com"},
      {R"({"position":-7})", {{"position", "-7"}}, "member@example.com"},
      {R"({"position":0})", {{"position", "0"}}, "member@example.com"},
      // Keys the request does not have are ignored.
      {R"({"project_id":424242,"created_by_id":424242,"completed_at":"2030-01-01T00:00:00Z"})",
       {},
       "member@example.com"},
  };
  for (const auto& tc : cases) {
    // Each case gets its own row, so no change carries over into the next case.
    models::Task task;
    task.Title = "T";
    task.Description = "D";
    task.Status = "in_progress";
    task.Priority = "high";
    task.DueDate = At(k2030);
    task.Position = 3;
    task.ProjectID = project_.ID;
    task.AssignedToID = member_.ID;
    task.CreatedByID = owner_.ID;
    // Both times are set explicitly and must survive the insert: after the update created_at still
    // has to read 2020, and updated_at must not.
    task.CreatedAt = At(k2020);
    task.UpdatedAt = At(k2020);
    ASSERT_TRUE(models::Insert(task).ok());

    // The member updates a task the owner created, so the baseline's created_by_id also shows that
    // an update does not take over the authorship.
    auto r = Call("PUT", TaskPath(task.ID), tc.body, &member_auth_);
    ASSERT_EQ(r.status, 200) << tc.body << " " << r.body;
    Json data = Json::Parse(r.body)["data"];
    Json stored = StoredTask(task.ID);
    auto expect = baseline;
    // Laying the changes over the baseline also checks that the other fields stay put:
    // {"position":-7} expects "-7" there and the baseline value in the remaining ten.
    for (const auto& [k, v] : tc.changes) expect[k] = v;
    for (const auto& [k, v] : expect) {
      EXPECT_EQ(data[k].Scalar(), v) << tc.body << " answer " << k;
      EXPECT_EQ(stored[k].Scalar(), v) << tc.body << " stored " << k;
    }
    // Every save refreshes updated_at, even one that changes nothing else.
    EXPECT_NE(data["updated_at"].Str(), "2020-01-01T00:00:00Z") << tc.body;
    // The answer must carry the very time that was written, not one taken separately.
    EXPECT_EQ(stored["updated_at"].Str(), data["updated_at"].Str()) << tc.body;
    if (tc.assigned_to_email.empty()) {
      EXPECT_TRUE(data["assigned_to"].IsNull()) << tc.body;
    } else {
      EXPECT_EQ(data["assigned_to"]["email"].Str(), tc.assigned_to_email) << tc.body;
    }
  }
}

// The body with a valid title and a due_date of true is the telling case: the title alone could be
// applied, but one bad field must stop the whole update. "[]" is well-formed JSON of the wrong
// kind, and "{bad" is not JSON.
TEST_F(TasksTest, UpdateRejectsValuesOfTheWrongKindAndWritesNothing) {
  models::Task task = InsertTask("T", project_.ID, owner_.ID, 3, k2020);
  // A save refreshes updated_at even when nothing else changes, so finding the same text after the
  // loop shows that no save ran.
  const std::string before = StoredTask(task.ID)["updated_at"].Str();
  for (const char* body :
       {R"({"status":5})", R"({"position":1.5})", R"({"position":"1"})", R"({"assigned_to_id":-1})",
        R"({"assigned_to_id":"3"})", R"({"title":"x","due_date":true})", "[]", "{bad"}) {
    auto r = Call("PUT", TaskPath(task.ID), body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(Json::Parse(r.body)["error"].Str(), "Validation failed") << body;
  }
  Json stored = StoredTask(task.ID);
  EXPECT_EQ(stored["title"].Str(), "T");
  EXPECT_EQ(stored["updated_at"].Str(), before);
}

// An update that sends "done" stamps the time again, even if the task was done already. Updates
// that send another status, or none, keep the last stamp, so a task moved back to "in_progress"
// still has its completed_at.
TEST_F(TasksTest, DoneStampsCompletedAtOnEveryUpdateAndOtherStatusesKeepIt) {
  models::Task task;
  task.Title = "T";
  task.Status = "done";
  // An old stamp on a task that is already done, so the first update has to replace it and not
  // merely keep it.
  task.CompletedAt = At(k2020);
  task.ProjectID = project_.ID;
  task.CreatedByID = owner_.ID;
  ASSERT_TRUE(models::Insert(task).ok());

  // Sends one update, checks that the stored completed_at agrees with the answer, and returns the
  // status and completed_at from the answer. It uses EXPECT because a lambda that returns a value
  // cannot hold an ASSERT.
  auto completed_at = [&](const std::string& body) {
    auto r = Call("PUT", TaskPath(task.ID), body);
    EXPECT_EQ(r.status, 200) << body << " " << r.body;
    Json data = Json::Parse(r.body)["data"];
    EXPECT_EQ(StoredTask(task.ID)["completed_at"].Scalar(), data["completed_at"].Scalar()) << body;
    return std::make_pair(data["status"].Str(), data["completed_at"].Str());
  };
  // Text that does not parse is recorded as a failure and gives the default time, so the
  // comparison goes on without reading an empty optional.
  auto parse = [](const std::string& text) {
    auto t = models::Time::ParseRFC3339(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(models::Time{});
  };

  auto [s1, c1] = completed_at(R"({"status":"done"})");
  EXPECT_EQ(s1, "done");
  EXPECT_TRUE(At(k2020).Before(parse(c1))) << c1;

  auto [s2, c2] = completed_at(R"({"status":"done","title":"again"})");
  EXPECT_EQ(s2, "done");
  // Both updates can fall within the same second, so the stamps need sub-second digits for this
  // strict comparison to hold.
  EXPECT_TRUE(parse(c1).Before(parse(c2))) << c1 << " then " << c2;

  // The three bodies run in turn on the same row and are compared with c2 as text, so not even a
  // digit of the stamp may change.
  for (const char* body :
       {R"({"status":"in_progress"})", R"({"title":"no status"})", R"({"status":"Done"})"}) {
    auto [s, c] = completed_at(body);
    EXPECT_EQ(c, c2) << body;
  }
  // The last body of the loop sent "Done", which is stored as written but does not count as
  // "done".
  EXPECT_EQ(StoredTask(task.ID)["status"].Str(), "Done");
}

// Pins the order of the checks: the task is looked up before the body is bound, so a client that
// names a missing task learns that first, whatever it sent.
TEST_F(TasksTest, MissingTaskAnswers404BeforeABadBody) {
  models::Task task = InsertTask("T", project_.ID, owner_.ID);
  struct Case {
    std::string method, suffix;
  } cases[] = {{"PUT", ""}, {"POST", "/subtasks"}, {"POST", "/comments"}};
  for (const auto& tc : cases) {
    // The bodies are malformed, empty and wrongly typed. The last one carries both title and
    // content because the update and subtask routes read a title and the comment route reads
    // content, so it fails on all three.
    for (const char* body : {"{bad", "", R"({"title":5,"content":5})"}) {
      auto missing = Call(tc.method, TaskPath(999999) + tc.suffix, body);
      EXPECT_EQ(missing.status, 404) << tc.method << tc.suffix << " " << body;
      EXPECT_EQ(missing.body, kNotFound) << tc.method << tc.suffix;
      // The same body on a task that exists is the binding failure.
      auto existing = Call(tc.method, TaskPath(task.ID) + tc.suffix, body);
      EXPECT_EQ(existing.status, 400) << tc.method << tc.suffix << " " << body;
    }
  }
}

// Crosses five ids with five routes, so 25 requests must give the same 404 and change nothing.
TEST_F(TasksTest, TasksOutsideTheProjectOrDeletedOrNotNumbersAreNotFound) {
  // Has to be the first task inserted, since the check below needs it to have id 1.
  models::Task live = InsertTask("live", project_.ID, owner_.ID);
  // A spliced "1 OR 1=1" would find this one.
  ASSERT_EQ(live.ID, 1u);
  models::Task foreign = InsertTask("foreign", other_project_.ID, owner_.ID);
  models::Task gone = InsertTask("gone", project_.ID, owner_.ID);
  ASSERT_TRUE(models::SoftDelete(gone).ok());

  // The fourth id is percent-encoded so that it fits in a path; decoded it reads "1 OR 1=1".
  const std::string ids[] = {std::to_string(foreign.ID), std::to_string(gone.ID), "abc",
                             "1%20OR%201%3D1", "999999"};
  struct Case {
    std::string method, suffix, body;
  } cases[] = {
      {"GET", "", ""},
      {"PUT", "", R"({"title":"changed"})"},
      {"DELETE", "", ""},
      {"POST", "/subtasks", R"({"title":"sub"})"},
      {"POST", "/comments", R"({"content":"hi"})"},
  };
  for (const auto& id : ids) {
    for (const auto& tc : cases) {
      // The URL names project_, to which the member belongs, so the 404 has to come from the task
      // lookup and not from the membership check.
      auto r = Call(tc.method, TaskPath(id) + tc.suffix, tc.body, &member_auth_);
      EXPECT_EQ(r.status, 404) << tc.method << " " << id << tc.suffix;
      EXPECT_EQ(r.body, kNotFound) << tc.method << " " << id << tc.suffix;
    }
  }
  // A valid id under the same project still answers 200, so the 404s above come from the ids and
  // not from a wrongly built path.
  EXPECT_EQ(Call("GET", TaskPath(live.ID)).status, 200);
  EXPECT_EQ(StoredTask(foreign.ID)["title"].Str(), "foreign");
  EXPECT_EQ(StoredTask(live.ID)["title"].Str(), "live");
  std::vector<models::Subtask> subtasks;
  std::vector<models::Comment> comments;
  // With an empty condition the query covers the whole table, so a record attached to any task
  // would show, not just one on the ids tried.
  ASSERT_TRUE(models::FindAll(subtasks, "", {}).ok());
  ASSERT_TRUE(models::FindAll(comments, "", {}).ok());
  EXPECT_TRUE(subtasks.empty());
  EXPECT_TRUE(comments.empty());
}

// Hangs three subtasks, a comment and a file on one task and then reads them back at two depths.
// The single read fills in the comment's user and the subtasks' assignees; the list and the update
// answer give the same records with only the ids of those people.
TEST_F(TasksTest, SubtasksAndCommentsShowInTheTaskWithTheirPeopleAndInTheListWithout) {
  models::Task task = InsertTask("T", project_.ID, owner_.ID, 0, k2020);
  const std::string task_updated_at = StoredTask(task.ID)["updated_at"].Str();
  const std::string sub_path = TaskPath(task.ID) + "/subtasks";
  const std::string comment_path = TaskPath(task.ID) + "/comments";

  auto a = Call("POST", sub_path,
                R"({"title":" Sub A ","description":"d","status":"done","position":9,)"
                R"("completed_at":"2030-01-01T00:00:00Z","assigned_to_id":)" +
                    std::to_string(member_.ID) + "}");
  ASSERT_EQ(a.status, 201) << a.body;
  Json sa = Json::Parse(a.body);
  EXPECT_EQ(sa["message"].Str(), "Subtask created successfully");
  EXPECT_EQ(sa["data"]["title"].Str(), " Sub A ");
  EXPECT_EQ(sa["data"]["description"].Str(), "d");
  EXPECT_EQ(sa["data"]["status"].Str(), "todo");
  EXPECT_EQ(sa["data"]["position"].Int(), 0);
  EXPECT_TRUE(sa["data"]["completed_at"].IsNull());
  EXPECT_EQ(sa["data"]["parent_task_id"].Uint(), task.ID);
  EXPECT_EQ(sa["data"]["assigned_to"]["email"].Str(), "member@example.com");
  EXPECT_TRUE(sa["data"]["assigned_to"]["projects"].IsNull());
  // The parent task is not loaded: the empty task record, nested down to its project's owner.
  EXPECT_EQ(sa["data"]["parent_task"]["id"].Uint(), 0u);
  EXPECT_EQ(sa["data"]["parent_task"]["project"]["owner"]["id"].Uint(), 0u);

  // As with tasks, an unknown assignee is no error: the id is kept and the loaded record is null.
  auto b = Call("POST", sub_path, R"({"title":"Sub B","assigned_to_id":999999})");
  ASSERT_EQ(b.status, 201) << b.body;
  EXPECT_EQ(Json::Parse(b.body)["data"]["assigned_to_id"].Uint(), 999999u);
  EXPECT_TRUE(Json::Parse(b.body)["data"]["assigned_to"].IsNull());
  auto s3 = Call("POST", sub_path, R"({"title":"Sub C"})");
  ASSERT_EQ(s3.status, 201) << s3.body;
  EXPECT_TRUE(Json::Parse(s3.body)["data"]["assigned_to_id"].IsNull());

  // The task comes from the path and the author from the token. The body's task_id of 424242 and
  // the owner's user_id must have no effect, so the answer shows this task and the member.
  auto cm = Call(
      "POST", comment_path,
      R"({"content":" <b>hi</b> ","task_id":424242,"user_id":)" + std::to_string(owner_.ID) + "}",
      &member_auth_);
  ASSERT_EQ(cm.status, 201) << cm.body;
  // The JSON writer escapes the angle brackets, so the raw body is searched for the escaped form.
  // The spaces at both ends belong to the match: content is not trimmed.
  EXPECT_NE(cm.body.find(R"(" \u003cb\u003ehi\u003c/b\u003e ")"), std::string::npos) << cm.body;
  EXPECT_EQ(cm.body.find("password"), std::string::npos) << cm.body;
  Json co = Json::Parse(cm.body);
  EXPECT_EQ(co["message"].Str(), "Comment added successfully");
  EXPECT_EQ(co["data"]["task_id"].Uint(), task.ID);
  EXPECT_EQ(co["data"]["user_id"].Uint(), member_.ID);
  EXPECT_EQ(co["data"]["user"]["email"].Str(), "member@example.com");
  EXPECT_EQ(co["data"]["task"]["id"].Uint(), 0u);

  struct Bad {
    std::string path, body, error;
  } bad[] = {
      {sub_path, "{}",
       "Key: 'CreateSubtaskRequest.Title' Error:Field validation for 'Title' failed on the "
       "'required' tag"},
      {sub_path, R"({"title":""})",
       "Key: 'CreateSubtaskRequest.Title' Error:Field validation for 'Title' failed on the "
       "'required' tag"},
      {sub_path, R"({"title":"x","assigned_to_id":-2})", ""},
      {comment_path, "{}",
       "Key: 'CreateCommentRequest.Content' Error:Field validation for 'Content' failed on the "
       "'required' tag"},
      {comment_path, R"({"content":""})",
       "Key: 'CreateCommentRequest.Content' Error:Field validation for 'Content' failed on the "
       "'required' tag"},
      {comment_path, R"({"content":7})", ""},
  };
  for (const auto& tc : bad) {
    auto r = Call("POST", tc.path, tc.body);
    EXPECT_EQ(r.status, 400) << tc.path << " " << tc.body;
    Json j = Json::Parse(r.body);
    EXPECT_EQ(j["error"].Str(), "Validation failed");
    // Cases with an empty error text check only the status and the outer message, because the
    // wording for a wrong type is not pinned here.
    if (!tc.error.empty()) {
      EXPECT_EQ(j["data"]["error"].Str(), tc.error) << tc.body;
    }
  }
  // Sub A, Sub B and Sub C and the one comment are all there is, so the six rejected bodies wrote
  // nothing.
  EXPECT_EQ(CountRows<models::Subtask>("parent_task_id = ?", task.ID), 3u);
  EXPECT_EQ(CountRows<models::Comment>("task_id = ?", task.ID), 1u);
  // Adding to a task changes nothing on the task itself.
  EXPECT_EQ(StoredTask(task.ID)["updated_at"].Str(), task_updated_at);

  // Only the record is inserted, since the task answers report what the row says; no upload takes
  // place.
  models::FileUpload file;
  file.FileName = "f.txt";
  file.OriginalName = "notes.txt";
  file.FilePath = "uploads/f.txt";
  file.FileSize = 3;
  file.MimeType = "text/plain";
  file.UploadedByID = owner_.ID;
  file.ProjectID = project_.ID;
  file.TaskID = task.ID;
  ASSERT_TRUE(models::Insert(file).ok());

  auto read = Call("GET", TaskPath(task.ID));
  ASSERT_EQ(read.status, 200) << read.body;
  Json full = Json::Parse(read.body)["data"];
  // The sizes are asserted, not expected, because the lines after them index into the arrays.
  ASSERT_EQ(full["comments"].size(), 1u);
  EXPECT_EQ(full["comments"][0]["user"]["email"].Str(), "member@example.com");
  ASSERT_EQ(full["subtasks"].size(), 3u);
  // The subtasks come back in the order they were created. Entry 1 is therefore Sub B, whose
  // assignee 999999 does not exist.
  EXPECT_EQ(full["subtasks"][0]["title"].Str(), " Sub A ");
  EXPECT_EQ(full["subtasks"][0]["assigned_to"]["email"].Str(), "member@example.com");
  EXPECT_TRUE(full["subtasks"][1]["assigned_to"].IsNull());
  EXPECT_EQ(full["subtasks"][2]["title"].Str(), "Sub C");
  ASSERT_EQ(full["files"].size(), 1u);
  EXPECT_EQ(full["files"][0]["original_name"].Str(), "notes.txt");
  EXPECT_EQ(read.body.find("password"), std::string::npos);

  // The list and an update answer load the lists one level deep only.
  auto list = Call("GET", TasksPath(project_));
  // An empty object changes no field the client can set, yet produces a full update answer to hold
  // against the list.
  auto update = Call("PUT", TaskPath(task.ID), "{}");
  for (const HttpResult* r : {&list, &update}) {
    ASSERT_EQ(r->status, 200) << r->body;
    Json data = Json::Parse(r->body)["data"];
    // The list gives an array and the update a single object. The project has one task, so the
    // first element is the same task.
    Json t = data.IsArray() ? data[0] : data;
    ASSERT_EQ(t["comments"].size(), 1u) << r->body;
    EXPECT_EQ(t["comments"][0]["user_id"].Uint(), member_.ID);
    // The unloaded user shows as an empty record with id 0, not as null, so user_id is the field
    // that tells who wrote the comment.
    EXPECT_EQ(t["comments"][0]["user"]["id"].Uint(), 0u);
    EXPECT_EQ(t["comments"][0]["user"]["email"].Str(), "");
    EXPECT_TRUE(t["comments"][0]["user"]["projects"].IsNull());
    ASSERT_EQ(t["subtasks"].size(), 3u);
    // The id is set although the record is null, which here means "not loaded" and not
    // "unassigned".
    EXPECT_EQ(t["subtasks"][0]["assigned_to_id"].Uint(), member_.ID);
    EXPECT_TRUE(t["subtasks"][0]["assigned_to"].IsNull());
    EXPECT_EQ(t["files"].size(), 1u);
  }
}

// The task's comments, subtasks and files keep their rows. They are only out of reach, because the
// routes to them look up the task first.
TEST_F(TasksTest, DeleteSoftDeletesTheTaskAlone) {
  models::Task task = InsertTask("T", project_.ID, owner_.ID);
  models::Subtask subtask;
  subtask.Title = "S";
  subtask.ParentTaskID = task.ID;
  ASSERT_TRUE(models::Insert(subtask).ok());
  models::Comment comment;
  comment.Content = "C";
  comment.TaskID = task.ID;
  comment.UserID = member_.ID;
  ASSERT_TRUE(models::Insert(comment).ok());
  models::FileUpload file;
  file.FileName = "f.bin";
  file.UploadedByID = owner_.ID;
  file.ProjectID = project_.ID;
  file.TaskID = task.ID;
  ASSERT_TRUE(models::Insert(file).ok());

  auto r = Call("DELETE", TaskPath(task.ID), "", &member_auth_);
  ASSERT_EQ(r.status, 200) << r.body;

  EXPECT_FALSE(StoredTask(task.ID).Exists());
  std::vector<models::Comment> comments;
  // Fetches the rows and not just a count, so that the text and the empty DeletedAt can be
  // checked.
  ASSERT_TRUE(models::FindAll(comments, "task_id = ?", {models::Value(task.ID)}).ok());
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].Content, "C");
  EXPECT_FALSE(comments[0].DeletedAt.has_value());
  EXPECT_EQ(CountRows<models::Subtask>("parent_task_id = ?", task.ID), 1u);
  EXPECT_EQ(CountRows<models::FileUpload>("project_id = ?", project_.ID), 1u);
  EXPECT_EQ(Call("POST", TaskPath(task.ID) + "/comments", R"({"content":"late"})").body, kNotFound);
}

// The list costs a fixed number of statements, whatever the number of tasks and of the
// records hanging off them.
TEST_F(TasksTest, ListStatementCountDoesNotGrowWithTheTasks) {
  // Gives each task two comments, two subtasks and a file, so the two projects differ in the
  // number of tasks and in nothing else that the list loads. A failed ASSERT leaves only this
  // lambda; the test goes on with the failure recorded.
  auto fill = [&](const models::Project& project, int tasks) {
    for (int i = 0; i < tasks; ++i) {
      models::Task task = InsertTask("task " + std::to_string(i), project.ID, owner_.ID, i);
      task.AssignedToID = member_.ID;
      ASSERT_TRUE(models::Save(task).ok());
      // Both users appear even when there is a single task, so the set of people to load is the
      // same for 1 task and for 30.
      for (const models::User* author : {&owner_, &member_}) {
        models::Comment comment;
        comment.Content = "on " + std::to_string(task.ID);
        comment.TaskID = task.ID;
        comment.UserID = author->ID;
        ASSERT_TRUE(models::Insert(comment).ok());
        models::Subtask subtask;
        subtask.Title = "sub";
        subtask.ParentTaskID = task.ID;
        subtask.AssignedToID = author->ID;
        ASSERT_TRUE(models::Insert(subtask).ok());
      }
      models::FileUpload file;
      file.FileName = "f" + std::to_string(task.ID);
      file.UploadedByID = owner_.ID;
      file.ProjectID = project.ID;
      file.TaskID = task.ID;
      ASSERT_TRUE(models::Insert(file).ok());
    }
  };
  models::Project big = InsertProject("Big", owner_.ID);
  // Same membership as the small project, so the guard costs the same on both.
  InsertMember(big.ID, member_.ID);
  fill(project_, 1);
  fill(big, 30);

  auto list = [&](const models::Project& project, size_t expected_tasks) {
    // The counter is read right before and right after the request, and the difference is the cost
    // of the list. Store calls between the two readings would be counted too, so the checks come
    // afterwards.
    const uint64_t before = models::StatementCount();
    auto r = Call("GET", TasksPath(project));
    const uint64_t statements = models::StatementCount() - before;
    EXPECT_EQ(r.status, 200);
    Json data = Json::Parse(r.body)["data"];
    EXPECT_EQ(data.size(), expected_tasks);
    // Every task gets its own children, not its neighbours'.
    for (size_t i = 0; i < data.size(); ++i) {
      const uint64_t id = data[i]["id"].Uint();
      EXPECT_EQ(data[i]["assigned_to"]["id"].Uint(), member_.ID);
      EXPECT_EQ(data[i]["created_by"]["id"].Uint(), owner_.ID);
      EXPECT_EQ(data[i]["comments"].size(), 2u);
      EXPECT_EQ(data[i]["subtasks"].size(), 2u);
      EXPECT_EQ(data[i]["files"].size(), 1u);
      // One index serves both lists, as each task was given two comments and two subtasks.
      for (size_t k = 0; k < data[i]["comments"].size(); ++k) {
        EXPECT_EQ(data[i]["comments"][k]["task_id"].Uint(), id);
        EXPECT_EQ(data[i]["subtasks"][k]["parent_task_id"].Uint(), id);
      }
      EXPECT_EQ(data[i]["files"][0]["task_id"].Uint(), id);
    }
    return statements;
  };
  const uint64_t one = list(project_, 1);
  const uint64_t thirty = list(big, 30);
  // A counter that never moved would give 0 for both lists and pass the comparison below.
  EXPECT_GT(one, 0u);
  // A query per task, say for its comments, would make the second count 29 higher than the first.
  EXPECT_EQ(one, thirty);
}

}  // namespace
}  // namespace tarnwell::testing
