// The opt-in list controls over loopback: paging with its headers and edges, the task
// filters alone and combined, every sort key, the summary view and its counts after
// deletes, the project and file lists, refused values, and that a list request without
// any of these parameters keeps its old answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// Makes a stored time from an instant and a zone offset. unix_seconds alone fixes the instant; the
// offset only says in which zone it was written, so At(k2030 - 3600, 3600) is midnight on 1
// January 2030 at +01:00, which is 23:00 UTC the day before.
models::Time At(int64_t unix_seconds, int32_t offset = 0) {
  models::Time t;
  t.unix_seconds = unix_seconds;
  t.offset_seconds = offset;
  return t;
}

constexpr int64_t kDay = 86400;
constexpr int64_t k2020 = 1577836800;  // 2020-01-01T00:00:00Z
constexpr int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

// Gives each test one project, Main, with its owner and a second member to assign tasks to.
// Requests made through List carry the owner's token.
class ListControlsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // A fatal failure in the base SetUp ends only that function, so without this check the inserts
    // below would go on with a server or store that may not be there.
    if (HasFatalFailure()) return;
    owner_ = InsertUser("owner@example.com");
    member_ = InsertUser("member@example.com");
    project_ = InsertProject("Main", owner_.ID);
    InsertMember(project_.ID, member_.ID);
    auth_ = BearerFor(owner_, settings_.signing_key);
    base_ = "/api/v1/projects/" + std::to_string(project_.ID);
  }

  // The query carries its own leading "?", and an empty string asks for the plain list. The second
  // argument swaps /tasks for another list under the same project, such as /files.
  HttpResult List(const std::string& query, const std::string& what = "/tasks") {
    return Get(base_ + what + query, {auth_});
  }

  // The titles of a task list answer, in order.
  std::vector<std::string> Titles(const HttpResult& r, const char* key = "title") {
    // A function that returns a value cannot use ASSERT, so a wrong status is recorded here and
    // the parsing still goes on.
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    // The key parameter lets the same helper read project lists by "name" and file lists by
    // "original_name".
    for (const Json& t : Json::Parse(r.body)["data"].Items()) out.push_back(t[key].Str());
    return out;
  }

  // Inserts the row first and then saves the remaining fields over it, so each call writes the
  // task twice. The position is passed by hand and may repeat, which the sort test uses to make a
  // tie.
  models::Task Task(const std::string& title, int64_t position, const std::string& status,
                    const std::string& priority, std::optional<models::Time> due,
                    std::optional<uint64_t> assignee, const std::string& description = "") {
    // Created a second apart, in the order of the calls.
    models::Task t = InsertTask(title, project_.ID, owner_.ID, position, k2020 + ++created_);
    t.Status = status;
    t.Priority = priority;
    t.DueDate = due;
    t.AssignedToID = assignee;
    t.Description = description;
    EXPECT_TRUE(models::Save(t).ok());
    return t;
  }

  // Filled by SetUp with the inserted rows, so their IDs are valid in the test bodies.
  models::User owner_, member_;
  models::Project project_;
  std::string auth_, base_;
  // GoogleTest builds a new fixture object for each test, so the count starts again at 0 and the
  // first task of a test is created at k2020 + 1.
  int64_t created_ = 0;
};

TEST_F(ListControlsTest, PagesCoverTheListOnceWithTotalAndLinks) {
  // Seven tasks at positions 0 to 6 make pages of 3, 3 and 1 when per_page is 3, so there is a
  // full first page and a short last one.
  for (int i = 0; i < 7; ++i) InsertTask("t" + std::to_string(i), project_.ID, owner_.ID, i);
  const HttpResult first = List("?per_page=3");
  EXPECT_EQ(Titles(first), (std::vector<std::string>{"t0", "t1", "t2"}));
  EXPECT_EQ(first.Header("X-Total-Count"), "7");
  // The targets are relative references: resolved against the request's URL, "tasks?..." replaces
  // the last path segment. Both page and per_page are written out although the request gave only
  // per_page, and the first page has no prev.
  EXPECT_EQ(first.Header("Link"),
            "<tasks?page=1&per_page=3>; rel=\"first\", <tasks?page=2&per_page=3>; rel=\"next\", "
            "<tasks?page=3&per_page=3>; rel=\"last\"");

  // The last page is short and has no next; the other parameters ride along in the links.
  const HttpResult last = List("?status=todo&page=3&per_page=3");
  EXPECT_EQ(Titles(last), (std::vector<std::string>{"t6"}));
  EXPECT_EQ(last.Header("Link"),
            "<tasks?status=todo&page=1&per_page=3>; rel=\"first\", "
            "<tasks?status=todo&page=2&per_page=3>; rel=\"prev\", "
            "<tasks?status=todo&page=3&per_page=3>; rel=\"last\"");

  // Past the end: an empty page whose prev leads back to the last one.
  const HttpResult past = List("?page=9&per_page=3");
  // Page 9 is not an error: Titles also checks for status 200. With 7 tasks in pages of 3 the last
  // page is 3, so prev must name 3 and not 8.
  EXPECT_TRUE(Titles(past).empty());
  EXPECT_EQ(past.Header("X-Total-Count"), "7");
  EXPECT_NE(past.Header("Link").find("<tasks?page=3&per_page=3>; rel=\"prev\""), std::string::npos);

  // Only page given: 30 a page. An empty list has one (empty) page.
  const HttpResult defaults = List("?page=1");
  // Giving page alone is enough to switch paging on; the 7 tasks fit on the one default page.
  EXPECT_EQ(Titles(defaults).size(), 7u);
  EXPECT_NE(defaults.Header("Link").find("per_page=30"), std::string::npos);
  // A status that no task has is not refused, it just selects nothing. The page count is then
  // still 1, since 0 rows divided by 30 would otherwise give a last link to page 0.
  const HttpResult none = List("?page=1&status=nothing");
  EXPECT_TRUE(Titles(none).empty());
  EXPECT_EQ(none.Header("X-Total-Count"), "0");
  EXPECT_EQ(none.Header("Link"),
            "<tasks?status=nothing&page=1&per_page=30>; rel=\"first\", "
            "<tasks?status=nothing&page=1&per_page=30>; rel=\"last\"");

  // Walking every page of 2 gives each task once, in the unpaged order.
  std::vector<std::string> walked;
  // Seven tasks in pages of 2 need four requests, the last with one task. The walk relies on each
  // request sorting the rows the same way; an unstable order could repeat one task and drop
  // another.
  for (int page = 1; page <= 4; ++page) {
    for (auto& t : Titles(List("?per_page=2&page=" + std::to_string(page)))) walked.push_back(t);
  }
  EXPECT_EQ(walked, Titles(List("")));
}

TEST_F(ListControlsTest, PerPageBoundsAndBadValuesAnswer400) {
  InsertTask("t", project_.ID, owner_.ID);
  // Both limits are inclusive. The values just outside them, 0 and 101, are in the table of
  // refused values below.
  EXPECT_EQ(Titles(List("?per_page=1")).size(), 1u);
  EXPECT_EQ(Titles(List("?per_page=100")).size(), 1u);
  struct Case {
    std::string query;
    std::string error;
  };
  // Several cases sit close to a valid value. "2x" must not be read as 2, and the 20-digit page is
  // larger than a 64-bit integer can hold, so it must be refused rather than wrapped. "--title"
  // has one minus too many. 30 February has the right form but is no real day. "none" is refused
  // for label_id although assigned_to_id takes it.
  const std::vector<Case> cases = {
      {"?per_page=0", "Invalid per_page: must be a whole number from 1 to 100"},
      {"?per_page=101", "Invalid per_page: must be a whole number from 1 to 100"},
      {"?per_page=-1", "Invalid per_page: must be a whole number from 1 to 100"},
      {"?per_page=2x", "Invalid per_page: must be a whole number from 1 to 100"},
      {"?page=0", "Invalid page: must be a whole number from 1"},
      {"?page=1.5", "Invalid page: must be a whole number from 1"},
      {"?page=99999999999999999999", "Invalid page: must be a whole number from 1"},
      {"?sort=name",
       "Invalid sort: must be one of position, created_at, updated_at, due_date, "
       "priority, title, with a leading - for descending order"},
      {"?sort=--title",
       "Invalid sort: must be one of position, created_at, updated_at, "
       "due_date, priority, title, with a leading - for descending order"},
      {"?view=board", "Invalid view: must be summary or full"},
      {"?assigned_to_id=nobody", "Invalid assigned_to_id: must be an id or none"},
      {"?label_id=none", "Invalid label_id: must be an id"},
      {"?due_before=tomorrow",
       "Invalid due_before: must be an RFC 3339 date-time or a date "
       "(YYYY-MM-DD)"},
      {"?due_after=2030-02-30",
       "Invalid due_after: must be an RFC 3339 date-time or a date "
       "(YYYY-MM-DD)"},
  };
  for (const auto& c : cases) {
    const HttpResult r = List(c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    // The whole body is compared, so the key order and the empty message count too. The error text
    // is pasted in without escaping, so it must hold no quotes or backslashes.
    EXPECT_EQ(r.body, R"({"success":false,"message":"","error":")" + c.error + "\"}") << c.query;
  }
  // A file need not belong to a task, so task_id takes "none" as well as an id, and the error text
  // says so.
  const HttpResult files = List("?task_id=x", "/files");
  EXPECT_EQ(files.status, 400);
  EXPECT_EQ(Json::Parse(files.body)["error"].Str(), "Invalid task_id: must be an id or none");
}

TEST_F(ListControlsTest, WithoutListParametersTheAnswerIsTheOldOne) {
  Task("a", 0, "todo", "high", At(k2030), member_.ID);
  Task("b", 1, "done", "low", std::nullopt, std::nullopt);
  for (const char* what : {"/tasks", "/files"}) {
    const HttpResult plain = List("", what);
    // Unknown parameters stay ignored; an empty value counts as absent.
    const HttpResult unknown = List("?foo=1&status=&page=", what);
    // Comparing the bodies byte for byte catches an empty status taken as a real filter, which
    // would select no task. The header checks do the same for the empty page value, which must not
    // switch paging on.
    EXPECT_EQ(unknown.body, plain.body) << what;
    EXPECT_FALSE(plain.HasHeader("X-Total-Count"));
    EXPECT_FALSE(unknown.HasHeader("Link"));
  }
  // The project list has its own route outside base_, so it is checked apart from the two lists
  // above.
  const HttpResult projects = Get("/api/v1/projects?bar=2", {auth_});
  EXPECT_EQ(projects.body, Get("/api/v1/projects", {auth_}).body);
  EXPECT_FALSE(projects.HasHeader("X-Total-Count"));
}

TEST_F(ListControlsTest, TaskFiltersAloneAndCombined) {
  // Due dates stored with different zone offsets: the filter compares instants.
  Task("alpha", 0, "todo", "high", At(k2030 - 3600, 3600), member_.ID, "Fix the Login page");
  // Written in its own zone this is 17:00 on 1 January at -07:00, but the instant is midnight UTC
  // on 2 January.
  Task("beta", 1, "in_progress", "low", At(k2030 + kDay, -7 * 3600), owner_.ID);
  // Has neither a due date nor an assignee, so it drops out of both due filters and is the one
  // match for assigned_to_id=none. The description holds % and _, which are wildcards in SQL LIKE,
  // to show that q takes them literally.
  Task("gamma", 2, "done", "high", std::nullopt, std::nullopt, "login 100%_done");
  Task("delta", 3, "review", "medium", At(k2030 - kDay), member_.ID);
  models::Label bug;
  bug.Name = "bug";
  bug.ProjectID = project_.ID;
  ASSERT_TRUE(models::Insert(bug).ok());
  // The tasks are read back by title because the calls above did not keep the returned rows, and
  // the label needs their ids.
  std::vector<models::Task> all;
  ASSERT_TRUE(models::FindAll(all, "project_id = ?", {models::Value(project_.ID)}).ok());
  for (const auto& t : all) {
    if (t.Title == "alpha" || t.Title == "gamma") {
      ASSERT_TRUE(models::AddTaskLabel(t.ID, bug.ID).ok());
    }
  }
  const std::string member = std::to_string(member_.ID);
  const std::string label = std::to_string(bug.ID);
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Values within one parameter are alternatives and empty ones are skipped, while different
  // parameters must all hold. Status is case-sensitive, q is not, and q looks in title and
  // description. Both due bounds are strict: alpha is due at exactly 23:00 UTC, so it is neither
  // before nor after that moment. %2B is an encoded plus, since a bare one in a query can be read
  // as a space. If %25 acted as a wildcard, q=%25 would return all four tasks instead of gamma.
  const std::vector<Case> cases = {
      {"?status=todo", {"alpha"}},
      {"?status=todo,done,,", {"alpha", "gamma"}},
      {"?status=Todo", {}},
      {"?priority=high", {"alpha", "gamma"}},
      {"?assigned_to_id=" + member, {"alpha", "delta"}},
      {"?assigned_to_id=none", {"gamma"}},
      {"?label_id=" + label, {"alpha", "gamma"}},
      {"?label_id=999999", {}},
      // 2030-01-01T00:00+01:00 is 2029-12-31T23:00Z.
      {"?due_before=2030-01-01", {"alpha", "delta"}},
      {"?due_before=2029-12-31T23:00:00Z", {"delta"}},
      {"?due_after=2029-12-31T23:00:00Z", {"beta"}},
      {"?due_after=2029-12-01&due_before=2030-01-01T00:00:00%2B00:00", {"alpha", "delta"}},
      {"?q=LOGIN", {"alpha", "gamma"}},
      {"?q=ET", {"beta"}},
      {"?q=100%25_", {"gamma"}},
      {"?q=%25", {"gamma"}},
      {"?q=0%25_d", {"gamma"}},
      {"?q=0_d", {}},
      {"?q=x_d", {}},
      {"?status=todo,done&priority=high&label_id=" + label + "&q=login", {"alpha", "gamma"}},
      {"?status=todo,review&assigned_to_id=" + member + "&due_after=2029-12-31T12:00:00Z",
       {"alpha"}},
      {"?priority=high&assigned_to_id=none&q=page", {}},
  };
  // The order of the titles is checked as well as the selection; without a sort parameter it
  // follows position.
  for (const auto& c : cases) EXPECT_EQ(Titles(List(c.query)), c.titles) << c.query;
  // The same filters on the summary view and on a page.
  EXPECT_EQ(Titles(List("?view=summary&per_page=1&page=2&priority=high")),
            (std::vector<std::string>{"gamma"}));
  // A removed label selects nothing any more.
  ASSERT_TRUE(models::SoftDelete(bug).ok());
  // The deleted label's id now acts like the unknown 999999 above: status 200 with an empty list,
  // not a 400.
  EXPECT_TRUE(Titles(List("?label_id=" + label)).empty());
}

TEST_F(ListControlsTest, EverySortKeyBothWays) {
  // The rows are made so that the keys give different orders. C and a share position 1, C has no
  // due date, a has a priority outside the known ones, and the offsets on the due dates must not
  // affect the sort.
  Task("b", 2, "todo", "urgent", At(k2030 + 2 * kDay), std::nullopt);
  Task("C", 1, "todo", "low", std::nullopt, std::nullopt);
  Task("a", 1, "todo", "whatever", At(k2030, 7200), std::nullopt);
  Task("d", 0, "todo", "medium", At(k2030 + kDay, -3600), std::nullopt);
  struct Case {
    std::string sort;
    std::vector<std::string> titles;
  };
  // Reversing a key does not reverse everything. For -position the tied a and C keep newest first,
  // and for -due_date the task without a date stays last. Titles ignore case: by byte value C
  // would come before a. The unknown priority ranks below low, so it leads in ascending order.
  const std::vector<Case> cases = {
      {"position", {"d", "a", "C", "b"}},  // ties as today: newest first
      {"-position", {"b", "a", "C", "d"}},
      {"title", {"a", "b", "C", "d"}},
      {"-title", {"d", "C", "b", "a"}},
      {"priority", {"a", "C", "d", "b"}},  // unknown, low, medium, high, urgent
      {"-priority", {"b", "d", "C", "a"}},
      {"due_date", {"a", "d", "b", "C"}},  // no due date last either way
      {"-due_date", {"b", "d", "a", "C"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Titles(List("?sort=" + c.sort)), c.titles) << c.sort;
  // Task gave each row its own creation second, so this is the order of the calls above with no
  // ties to break.
  EXPECT_EQ(Titles(List("?sort=created_at")), (std::vector<std::string>{"b", "C", "a", "d"}));
  EXPECT_EQ(Titles(List("?sort=-created_at")), (std::vector<std::string>{"d", "a", "C", "b"}));
  std::vector<models::Task> rows;
  // Ordered by id, the first row is the one inserted first, which is b.
  ASSERT_TRUE(models::FindAll(rows, "project_id = ?", {models::Value(project_.ID)}, "id ASC").ok());
  rows[0].Title = "b!";  // touched last
  ASSERT_TRUE(models::Save(rows[0]).ok());
  // Only the place of the row just saved is checked, at the front when descending and at the back
  // when ascending.
  EXPECT_EQ(Titles(List("?sort=-updated_at")).front(), "b!");
  EXPECT_EQ(Titles(List("?sort=updated_at")).back(), "b!");
}

TEST_F(ListControlsTest, SummaryViewCountsLiveChildrenAndLeavesThemOut) {
  models::Task task = Task("card", 0, "todo", "high", std::nullopt, member_.ID);
  // Has no comments, subtasks, files, labels or assignee, to show how the summary writes empty
  // values.
  models::Task bare = Task("bare", 1, "todo", "low", std::nullopt, std::nullopt);
  // Gives the card three comments, three files and three subtasks, two of them done. Deleting one
  // of each later leaves counts that differ from what was inserted.
  for (int i = 0; i < 3; ++i) {
    models::Comment comment;
    comment.Content = "c";
    comment.TaskID = task.ID;
    comment.UserID = owner_.ID;
    ASSERT_TRUE(models::Insert(comment).ok());
    models::Subtask subtask;
    subtask.Title = "s";
    subtask.Status = i < 2 ? "done" : "todo";
    subtask.ParentTaskID = task.ID;
    ASSERT_TRUE(models::Insert(subtask).ok());
    models::FileUpload file;
    // The row needs some text in these columns but the value does not matter. The test writes no
    // content behind the path, and the delete request further down must still answer 200.
    file.FileName = file.OriginalName = file.FilePath = file.MimeType = "f";
    file.UploadedByID = owner_.ID;
    file.ProjectID = project_.ID;
    file.TaskID = task.ID;
    ASSERT_TRUE(models::Insert(file).ok());
  }
  // Labels show in the order they were attached, not their id order.
  std::vector<uint64_t> label_ids;
  for (const char* name : {"first", "second"}) {
    models::Label label;
    label.Name = name;
    label.ProjectID = project_.ID;
    ASSERT_TRUE(models::Insert(label).ok());
    label_ids.push_back(label.ID);
  }
  // The label with the higher id is attached first, so sorting by id would give the wrong order
  // and be noticed below.
  ASSERT_TRUE(models::AddTaskLabel(task.ID, label_ids[1]).ok());
  ASSERT_TRUE(models::AddTaskLabel(task.ID, label_ids[0]).ok());

  // Deletes through the API: a comment, a done subtask and a file.
  const std::string task_path = base_ + "/tasks/" + std::to_string(task.ID);
  // The ids come from the single-task answer, which lists the children in full. The first subtask
  // in it has to be one of the two done ones, or the expected subtasks_done of 1 below would not
  // hold.
  Json full = Json::Parse(Get(task_path, {auth_}).body)["data"];
  ASSERT_EQ(Delete(task_path + "/comments/" + full["comments"][0]["id"].Str(), {auth_}).status,
            200);
  ASSERT_EQ(Delete(task_path + "/subtasks/" + full["subtasks"][0]["id"].Str(), {auth_}).status,
            200);
  ASSERT_EQ(Delete(base_ + "/files/" + full["files"][0]["id"].Str(), {auth_}).status, 200);

  const HttpResult r = List("?view=summary");
  ASSERT_EQ(r.status, 200) << r.body;
  Json data = Json::Parse(r.body)["data"];
  // The card is at position 0 and the bare task at 1, so the indexes used below depend on the
  // default sort.
  ASSERT_EQ(data.size(), 2u);
  Json card = data[0];
  EXPECT_EQ(card["title"].Str(), "card");
  // Compares the full key list in order, so it also proves that the comments, subtasks and files
  // arrays are left out. Adding a field to the summary means adding it here.
  EXPECT_EQ(card.Keys(),
            (std::vector<std::string>{
                "id",          "created_at", "updated_at",     "deleted_at",    "title",
                "description", "status",     "priority",       "due_date",      "completed_at",
                "position",    "project_id", "assigned_to_id", "created_by_id", "assigned_to",
                "created_by",  "labels",     "comment_count",  "subtask_count", "subtasks_done",
                "file_count"}));
  EXPECT_EQ(card["assigned_to"]["email"].Str(), "member@example.com");
  EXPECT_FALSE(card["assigned_to"].Has("password"));
  EXPECT_EQ(card["created_by"]["email"].Str(), "owner@example.com");
  ASSERT_EQ(card["labels"].size(), 2u);
  EXPECT_EQ(card["labels"][0]["name"].Str(), "second");
  EXPECT_EQ(card["labels"][1]["name"].Str(), "first");
  // Three less the deleted one. For subtasks, 3 becomes 2 and the done count goes from 2 to 1, so
  // a count that still included deleted rows would fail.
  EXPECT_EQ(card["comment_count"].Uint(), 2u);
  EXPECT_EQ(card["subtask_count"].Uint(), 2u);
  EXPECT_EQ(card["subtasks_done"].Uint(), 1u);
  EXPECT_EQ(card["file_count"].Uint(), 2u);
  // A missing assignee is an explicit null and the counts are 0, so a client finds the same keys
  // on each card.
  EXPECT_TRUE(data[1]["assigned_to"].IsNull());
  EXPECT_EQ(data[1]["labels"].size(), 0u);
  for (const char* key : {"comment_count", "subtask_count", "subtasks_done", "file_count"}) {
    EXPECT_EQ(data[1][key].Uint(), 0u) << key;
  }
  // Users and labels with their own fields, none of their association keys.
  EXPECT_EQ(card["created_by"].Keys(),
            (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at", "email",
                                      "first_name", "last_name", "avatar", "role"}));
  // The label carries its project_id but no nested project or task list.
  EXPECT_EQ(card["labels"][0].Keys(),
            (std::vector<std::string>{"id", "created_at", "updated_at", "deleted_at", "name",
                                      "color", "project_id"}));
  // The same values as the full view, which stays as it was.
  Json full_list = Json::Parse(List("").body)["data"];
  // Index 1 is the label "first" in both views, so this also needs the full view to list labels in
  // the order of attachment.
  for (const char* key : {"id", "name", "color"}) {
    EXPECT_EQ(full_list[0]["labels"][1][key].Scalar(), card["labels"][1][key].Scalar()) << key;
  }
  EXPECT_EQ(full_list[0]["created_by"]["email"].Str(), card["created_by"]["email"].Str());
  EXPECT_FALSE(full_list[0].Has("comment_count"));
  // Asking for the full view by name must give the same bytes as not asking at all.
  EXPECT_EQ(List("?view=full").body, List("").body);
  (void)bare;
}

// Guards against loading related rows one task at a time, which would give right answers but cost
// more statements the longer the page is.
TEST_F(ListControlsTest, StatementCountOfAPageDoesNotGrowWithItsSize) {
  // Each task gets an assignee and a comment, so a lookup made per task would have something to
  // fetch and would show in the count.
  for (int i = 0; i < 40; ++i) {
    models::Task t = InsertTask("t" + std::to_string(i), project_.ID, owner_.ID, i);
    t.AssignedToID = member_.ID;
    ASSERT_TRUE(models::Save(t).ok());
    models::Comment comment;
    comment.Content = "c";
    comment.TaskID = t.ID;
    comment.UserID = owner_.ID;
    ASSERT_TRUE(models::Insert(comment).ok());
  }
  // Returns the statements run during one request as the difference of a running counter, so the
  // inserts above do not count. Nothing else may use the store between the two readings.
  auto statements = [&](const std::string& query) {
    const uint64_t before = models::StatementCount();
    const HttpResult r = List(query);
    EXPECT_EQ(r.status, 200) << query;
    return models::StatementCount() - before;
  };
  for (const char* view : {"full", "summary"}) {
    const std::string v = std::string("?view=") + view;
    // One extra statement per task would make the page of 40 cost at least 38 more than the page
    // of 2. The next check adds a search and another sort, which must not cost a statement either.
    EXPECT_EQ(statements(v + "&per_page=2"), statements(v + "&per_page=40")) << view;
    EXPECT_EQ(statements(v + "&per_page=3&q=t&sort=-title"), statements(v + "&per_page=30"))
        << view;
  }
}

TEST_F(ListControlsTest, ProjectListFiltersSortsAndPages) {
  // The mixed case shows that names sort without regard to it; by byte value alpha would come
  // last. With Main from SetUp the owner has four projects.
  for (const char* name : {"Zeta", "alpha", "Beta"}) {
    models::Project p = InsertProject(name, owner_.ID);
    // Beta alone is archived and has a description, so it is the expected match for both the
    // status filter and the search for STUFF.
    if (std::string(name) == "Beta") {
      p.Status = "archived";
      p.Description = "old stuff";
      ASSERT_TRUE(models::Save(p).ok());
    }
  }
  // Someone else's project never shows.
  models::User other = InsertUser("other@example.com");
  // This name would match q=A below, so it would turn up there if the search looked beyond the
  // caller's projects.
  InsertProject("alphabet", other.ID);
  auto names = [&](const std::string& query) {
    return Titles(Get("/api/v1/projects" + query, {auth_}), "name");
  };
  EXPECT_EQ(names("?sort=name"), (std::vector<std::string>{"alpha", "Beta", "Main", "Zeta"}));
  EXPECT_EQ(names("?sort=-name"), (std::vector<std::string>{"Zeta", "Main", "Beta", "alpha"}));
  EXPECT_EQ(names("?status=archived"), (std::vector<std::string>{"Beta"}));
  // Beta also contains an "a" but is archived, so it is the status filter that removes it.
  EXPECT_EQ(names("?status=active&q=A&sort=name"),
            (std::vector<std::string>{"alpha", "Main", "Zeta"}));
  EXPECT_EQ(names("?q=STUFF"), (std::vector<std::string>{"Beta"}));
  // Four projects in pages of 3 leave only Zeta on page 2. That page is the last, so its Link
  // header has no next, and first and prev both point to page 1.
  const HttpResult page = Get("/api/v1/projects?sort=name&per_page=3&page=2", {auth_});
  EXPECT_EQ(Titles(page, "name"), (std::vector<std::string>{"Zeta"}));
  EXPECT_EQ(page.Header("X-Total-Count"), "4");
  EXPECT_EQ(page.Header("Link"),
            "<projects?sort=name&page=1&per_page=3>; rel=\"first\", "
            "<projects?sort=name&page=1&per_page=3>; rel=\"prev\", "
            "<projects?sort=name&page=2&per_page=3>; rel=\"last\"");
  // The sort keys belong to each list: name is valid here but refused for tasks, and an unknown
  // key is a 400.
  EXPECT_EQ(Get("/api/v1/projects?sort=owner", {auth_}).status, 400);
}

TEST_F(ListControlsTest, FileListFiltersByTaskSortsAndPages) {
  models::Task task = InsertTask("t", project_.ID, owner_.ID);
  struct F {
    const char* name;
    int64_t size;
    bool on_task;
  };
  // The sizes follow neither the insertion order nor the names, so a sort by the wrong column
  // gives a different result.
  for (const F& f : {F{"b.txt", 30, true}, F{"A.txt", 10, false}, F{"c.txt", 20, true}}) {
    models::FileUpload file;
    file.OriginalName = f.name;
    file.FileName = file.FilePath = file.MimeType = "x";
    file.FileSize = f.size;
    file.UploadedByID = owner_.ID;
    file.ProjectID = project_.ID;
    // Left unset for A.txt, which makes it the file that task_id=none must find.
    if (f.on_task) file.TaskID = task.ID;
    ASSERT_TRUE(models::Insert(file).ok());
  }
  auto names = [&](const std::string& query) {
    return Titles(List(query, "/files"), "original_name");
  };
  EXPECT_EQ(names("?sort=original_name"), (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(names("?sort=-file_size"), (std::vector<std::string>{"b.txt", "c.txt", "A.txt"}));
  EXPECT_EQ(names("?task_id=" + std::to_string(task.ID) + "&sort=file_size"),
            (std::vector<std::string>{"c.txt", "b.txt"}));
  EXPECT_EQ(names("?task_id=none"), (std::vector<std::string>{"A.txt"}));
  // By size the order is 10, 20, 30, so the third page of one holds b.txt. The total still counts
  // all three files, not the one shown.
  const HttpResult page = List("?sort=file_size&per_page=1&page=3", "/files");
  EXPECT_EQ(Titles(page, "original_name"), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(page.Header("X-Total-Count"), "3");
  // The key must be spelled like the column, file_size; "size" is refused.
  EXPECT_EQ(List("?sort=size", "/files").status, 400);
}

// A browser hides most response headers from scripts of another origin unless they are named in
// Access-Control-Expose-Headers, so without it a web page could not read the total or the links.
TEST_F(ListControlsTest, CrossOriginPagesExposeTheirHeaders) {
  InsertTask("t", project_.ID, owner_.ID);
  const HttpResult paged = Get(base_ + "/tasks?page=1", {auth_, "Origin: http://localhost:3000"});
  EXPECT_EQ(paged.Header("Access-Control-Expose-Headers"), "Link, X-Total-Count");
  // A plain list sends no paging headers, so there is nothing to expose and the answer stays as it
  // was.
  const HttpResult plain = Get(base_ + "/tasks", {auth_, "Origin: http://localhost:3000"});
  EXPECT_FALSE(plain.HasHeader("Access-Control-Expose-Headers"));
}

}  // namespace
}  // namespace tarnwell::testing
