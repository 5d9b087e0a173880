// The store operations on a real database file: defaults, soft delete, whole-row saves,
// eager loading, the store log and the connections behind the handle.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "models_fixture.h"

namespace tarnwell::models {
namespace {

using testing::CaptureFd;
using testing::RawExec;
using testing::RawQuery;
using testing::RawValue;
using testing::StoreTest;

// Not a real bcrypt hash: these tests need no bcrypt, only a value that must never be logged.
constexpr char kHash[] = "$2a$10$abcdefghijklmnopqrstuuHASHHASHHASHHASHHASHHASHHASHHA";

// EXPECT is used because gtest's ASSERT macros need a function that returns void. After a failed
// insert the test therefore goes on with the returned record; a duplicate email, for one, leaves
// its ID at 0.
User NewUser(const std::string& email) {
  User u;
  u.Email = email;
  u.Password = kHash;
  u.FirstName = "F";
  u.LastName = "L";
  EXPECT_TRUE(Insert(u).ok()) << email;
  return u;
}

// Status and color are not set here, so the row carries the store's defaults for them. The owner
// id is not checked against the users table.
Project NewProject(uint64_t owner) {
  Project p;
  p.Name = "P";
  p.OwnerID = owner;
  EXPECT_TRUE(Insert(p).ok());
  return p;
}

// Status, priority and position stay unset and take their defaults. Leaving out the assignee
// stores NULL in assigned_to_id, which is different from an id that names no row.
Task NewTask(uint64_t project, uint64_t creator, std::optional<uint64_t> assignee = {}) {
  Task t;
  t.Title = "T";
  t.ProjectID = project;
  t.CreatedByID = creator;
  t.AssignedToID = assignee;
  EXPECT_TRUE(Insert(t).ok());
  return t;
}

// The order and any repeats are kept, so comparing the result with a list also checks the sorting
// and catches a record that came back twice. An optional association list must be dereferenced by
// the caller first.
std::vector<uint64_t> Ids(const auto& records) {
  std::vector<uint64_t> ids;
  for (const auto& r : records) ids.push_back(r.ID);
  return ids;
}

TEST_F(StoreTest, InsertFillsDefaultsTimestampsAndTheId) {
  User u;
  // Email is the one field set, so the role and times checked below must come from Insert, which
  // writes them back into the record as well as into the row.
  u.Email = "a@x";
  ASSERT_TRUE(Insert(u).ok());
  EXPECT_EQ(u.ID, 1u);
  EXPECT_EQ(u.Role, "member");
  EXPECT_FALSE(u.CreatedAt.IsZero());
  EXPECT_EQ(u.CreatedAt, u.UpdatedAt);  // one clock reading
  EXPECT_FALSE(u.DeletedAt.has_value());
  // The unset password is stored as an empty text, not as NULL. A null column, such as deleted_at
  // here, comes back from RawQuery as the word NULL.
  EXPECT_EQ(RawQuery("SELECT role, created_at, password, typeof(password), deleted_at FROM users"),
            (std::vector<std::vector<std::string>>{
                {"member", u.CreatedAt.ToStored(), "", "text", "NULL"}}));

  Task t;
  t.Title = "t";
  t.AssignedToID = 999;  // names no row: foreign keys are not enforced
  ASSERT_TRUE(Insert(t).ok());
  EXPECT_EQ(t.Status, "todo");
  EXPECT_EQ(t.Priority, "medium");
  Task given;
  given.Title = "g";
  // Defaults are filled field by field: this status is kept while the unset priority still becomes
  // "medium".
  given.Status = "doing";
  given.Position = 4;
  ASSERT_TRUE(Insert(given).ok());
  EXPECT_EQ(given.ID, 2u);
  EXPECT_EQ(RawQuery("SELECT id, status, priority, position, assigned_to_id, due_date FROM tasks"),
            (std::vector<std::vector<std::string>>{{"1", "todo", "medium", "0", "999", "NULL"},
                                                   {"2", "doing", "medium", "4", "NULL", "NULL"}}));

  Project p;
  ASSERT_TRUE(Insert(p).ok());
  EXPECT_EQ(p.Status, "active");
  EXPECT_EQ(p.Color, "#3b82f6");
  Task read;
  ASSERT_TRUE(FirstByID(read, uint64_t{1}).ok());
  EXPECT_EQ(read.Status, "todo");
  EXPECT_EQ(read.AssignedToID, std::optional<uint64_t>(999));
  // Equality here means that the stored text loses nothing of the clock reading that Insert put
  // into the record.
  EXPECT_EQ(read.CreatedAt, t.CreatedAt);
}

TEST_F(StoreTest, TimesAreStoredInTheirZoneAndReadBackAsTheSameInstant) {
  Task t;
  t.Title = "t";
  Time due;
  due.unix_seconds = 1740834309;  // 2025-03-01T13:05:09Z
  due.nanos = 500000000;
  due.offset_seconds = 3600;
  t.DueDate = due;
  ASSERT_TRUE(Insert(t).ok());
  // The text shows local time followed by the offset: 13:05:09 UTC plus 3600 seconds gives
  // 14:05:09+01:00. The 500000000 nanoseconds shrink to ".5", without trailing zeros.
  EXPECT_EQ(RawValue("SELECT due_date FROM tasks"), "2025-03-01 14:05:09.5+01:00");
  Task read;
  ASSERT_TRUE(FirstByID(read, t.ID).ok());
  EXPECT_EQ(read.DueDate, due);
}

TEST_F(StoreTest, DuplicateEmailFailsAndTheLogNeverShowsThePassword) {
  User first = NewUser("a@x");
  // Soft deletion leaves the row in the table, so its email still counts for the unique constraint
  // and the address cannot be registered again.
  ASSERT_TRUE(SoftDelete(first).ok());
  CaptureFd out(1);
  User again;
  again.Email = "a@x";
  again.Password = kHash;
  Status s = Insert(again);
  // The capture ends before the first expectation because gtest reports failures on stdout too,
  // and they would otherwise land in the captured text.
  const std::string log = out.Stop();
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.not_found());
  EXPECT_EQ(s.message(), "UNIQUE constraint failed: users.email");
  // The failed insert gives the record no id, so a later Save would still treat it as new.
  EXPECT_EQ(again.ID, 0u);
  EXPECT_NE(log.find("UNIQUE constraint failed: users.email\n"), std::string::npos) << log;
  EXPECT_NE(log.find("INSERT INTO `users`"), std::string::npos) << log;
  EXPECT_NE(log.find("'***'"), std::string::npos) << log;
  EXPECT_NE(log.find("'a@x'"), std::string::npos) << log;
  EXPECT_EQ(log.find(kHash), std::string::npos) << log;
  // Looking for a piece of the hash as well catches a log that prints it cut short, which the
  // search for the full text would miss.
  EXPECT_EQ(log.find("HASH"), std::string::npos) << log;
}

TEST_F(StoreTest, NotFoundIsLoggedAndSuccessIsNot) {
  NewUser("a@x");
  {
    // The inner block ends this capture of stdout before the next one starts.
    CaptureFd out(1);
    User u;
    ASSERT_TRUE(First(u, "email = ?", {std::string("a@x")}).ok());
    std::vector<User> all;
    ASSERT_TRUE(FindAll(all, "email = ?", {std::string("nobody")}).ok());  // empty, not an error
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(out.Stop(), "");
  }
  CaptureFd out(1);
  User u;
  u.FirstName = "kept";
  // The log entry names the source line of the calling statement. `line` is computed for the First
  // call directly below, so nothing may come between these two statements, not even a comment or a
  // blank line.
  const int line = __LINE__ + 1;
  Status s = First(u, "email = ?", {std::string("nobody@x")});
  const std::string log = out.Stop();
  EXPECT_TRUE(s.not_found());
  EXPECT_EQ(s.message(), "record not found");
  // A read that finds nothing leaves the caller's record as it was instead of clearing it.
  EXPECT_EQ(u.FirstName, "kept");
  // The pattern spells out one full entry: time, caller's file and line, message, duration with
  // three decimals, row count, and the SQL with its values filled in. The condition stands in
  // parentheses before the soft-delete filter. Since regex_match must cover the entire text, a
  // second entry or stray output fails the test as well.
  const std::regex entry(
      "\r\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[31;1m[^ ]*models_store_test\\.cpp:" +
      std::to_string(line) +
      " \x1b\\[35;1mrecord not found\n\x1b\\[0m\x1b\\[33m\\[\\d+\\.\\d{3}ms\\] "
      "\x1b\\[34;1m\\[rows:0\\]\x1b\\[0m SELECT .* FROM `users` WHERE \\(email = 'nobody@x'\\) "
      "AND `users`.`deleted_at` IS NULL ORDER BY `users`.`id` LIMIT 1\n");
  EXPECT_TRUE(std::regex_match(log, entry)) << log;
}

TEST_F(StoreTest, SoftDeleteKeepsTheRowAndTheFirstDeletionTime) {
  User a = NewUser("a@x");
  User b = NewUser("b@x");
  // Kept for comparison below: a soft deletion sets deleted_at but must not move updated_at.
  const std::string updated = RawValue("SELECT updated_at FROM users WHERE id = 2");
  ASSERT_TRUE(SoftDelete(b).ok());
  ASSERT_TRUE(b.DeletedAt.has_value());
  EXPECT_EQ(RawValue("SELECT deleted_at FROM users WHERE id = 2"), b.DeletedAt->ToStored());
  EXPECT_EQ(RawValue("SELECT updated_at FROM users WHERE id = 2"), updated);
  const std::string deleted = b.DeletedAt->ToStored();

  // Deleting again, by record or by condition, changes nothing; no match is no error.
  ASSERT_TRUE(SoftDelete(b).ok());
  ASSERT_TRUE(SoftDeleteWhere<User>("email = ?", {std::string("b@x")}).ok());
  ASSERT_TRUE(SoftDeleteWhere<User>("email = ?", {std::string("none")}).ok());
  EXPECT_EQ(RawValue("SELECT deleted_at FROM users WHERE id = 2"), deleted);
  EXPECT_EQ(RawValue("SELECT count(*) FROM users"), "2");

  User read;
  {
    // The read of a deleted row logs "record not found"; the capture keeps that out of the test
    // output.
    CaptureFd out(1);
    EXPECT_TRUE(FirstByID(read, b.ID).not_found());
  }
  // Ids are not given out again, even after the highest row was deleted.
  User c = NewUser("c@x");
  // Rows 1 and 2 are still in the table although 2 is soft-deleted, so this user gets 3. After its
  // own soft deletion the next user gets 4.
  EXPECT_EQ(c.ID, 3u);
  ASSERT_TRUE(SoftDelete(c).ok());
  EXPECT_EQ(NewUser("d@x").ID, 4u);
  (void)a;
}

TEST_F(StoreTest, ConditionWithOrIsFilteredAsAWhole) {
  User a = NewUser("a@x");
  User b = NewUser("b@x");
  ASSERT_TRUE(SoftDelete(b).ok());
  // AND binds tighter than OR, so without parentheses around the condition the soft-delete filter
  // would cover just the term next to it. The deleted b@x would then slip through in one of the
  // two orders and be hidden in the other, which is why both are tried.
  for (const auto& values : {Values{std::string("b@x"), std::string("a@x")},
                             Values{std::string("a@x"), std::string("b@x")}}) {
    std::vector<User> users;
    ASSERT_TRUE(FindAll(users, "email = ? OR email = ?", values).ok());
    EXPECT_EQ(Ids(users), std::vector<uint64_t>{a.ID});
    User first;
    ASSERT_TRUE(First(first, "email = ? OR email = ?", values).ok());
    EXPECT_EQ(first.ID, a.ID);
  }
  // Soft-deleted membership rows inside a caller's subquery are the caller's to filter.
  std::vector<User> all;
  // Whatever the subquery lets through, the outer filter on users leaves the deleted b out.
  ASSERT_TRUE(FindAll(all, "id IN (SELECT id FROM users)", {}).ok());
  EXPECT_EQ(Ids(all), std::vector<uint64_t>{a.ID});
}

TEST_F(StoreTest, PathTextsAreBoundAsTextAndMatchOnlyTheirNumber) {
  User owner = NewUser("o@x");
  Project p = NewProject(owner.ID);
  Task t = NewTask(p.ID, owner.ID);
  CaptureFd out(1);
  struct Case {
    std::string text;
    bool found;
  };
  // The id column is an integer, so SQLite converts a bound text that looks like a number before
  // comparing: "01" becomes 1 and matches. "1 OR 1=1", "abc" and the empty text are not numbers,
  // stay text and equal no id. "2" is a number without a row.
  for (const Case& c : {Case{"1", true}, Case{"01", true}, Case{"1 OR 1=1", false},
                        Case{"abc", false}, Case{"2", false}, Case{"", false}}) {
    Project read;
    EXPECT_EQ(FirstByID(read, c.text).ok(), c.found) << c.text;
    Task task;
    EXPECT_EQ(First(task, "id = ? AND project_id = ?", {c.text, p.ID}).ok(), c.found) << c.text;
  }
  (void)t;
}

TEST_F(StoreTest, SaveWritesTheWholeOwnRowOnly) {
  User owner = NewUser("o@x");
  User member = NewUser("m@x");
  Project p = NewProject(owner.ID);
  ProjectMember row;
  row.ProjectID = p.ID;
  row.UserID = member.ID;
  ASSERT_TRUE(Insert(row).ok());
  // A copy of the full link table, taken before the save, so that an added, removed or rewritten
  // membership row would show up in the later comparison.
  const auto members_before = RawQuery("SELECT * FROM project_members");

  Project read;
  ASSERT_TRUE(FirstByID(read, p.ID, {"Members", "Owner"}).ok());
  ASSERT_EQ(Ids(*read.Members), std::vector<uint64_t>{member.ID});
  read.Name = "Renamed";
  read.Description = "";
  read.Members->push_back(owner);  // nested records are never written
  read.Owner.Email = "changed@x";
  // Taken before Save, which updates the record in place, so the check below can tell whether the
  // creation time was touched.
  const Time created = read.CreatedAt;
  ASSERT_TRUE(Save(read).ok());
  // "Not before" instead of "after", because two clock readings taken this close together may be
  // equal.
  EXPECT_FALSE(read.UpdatedAt.Before(p.UpdatedAt));
  EXPECT_EQ(read.CreatedAt, created);
  EXPECT_EQ(RawQuery("SELECT name, description, color, updated_at, created_at FROM projects"),
            (std::vector<std::vector<std::string>>{
                {"Renamed", "", "#3b82f6", read.UpdatedAt.ToStored(), created.ToStored()}}));
  EXPECT_EQ(RawQuery("SELECT * FROM project_members"), members_before);
  EXPECT_EQ(RawValue("SELECT email FROM users WHERE id = 1"), "o@x");

  // A record without id is inserted.
  Project fresh;
  fresh.Name = "new";
  // An ID of 0 sends Save down the insert path, which fills the defaults too. Project 1 exists, so
  // this one becomes 2.
  ASSERT_TRUE(Save(fresh).ok());
  EXPECT_EQ(fresh.ID, 2u);
  EXPECT_EQ(fresh.Color, "#3b82f6");
}

TEST_F(StoreTest, SaveOfASoftDeletedRowFailsAndDoesNotResurrectIt) {
  User owner = NewUser("o@x");
  // No project is created in this test; the task just names project 1, which the store accepts
  // because foreign keys are not enforced.
  Task t = NewTask(1, owner.ID);
  Task read;
  ASSERT_TRUE(FirstByID(read, t.ID).ok());
  // Deleting by condition leaves `read` unaware: its DeletedAt is still empty. A whole-row save
  // that wrote that empty value back would bring the row to life again.
  ASSERT_TRUE(SoftDeleteWhere<Task>("id = ?", {t.ID}).ok());  // another request deletes it
  read.Title = "changed";
  CaptureFd out(1);
  Status s = Save(read);
  const std::string log = out.Stop();
  EXPECT_TRUE(s.not_found());
  EXPECT_EQ(s.message(), "record not found");
  EXPECT_NE(log.find("record not found\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[rows:0]"), std::string::npos) << log;
  // The old title shows that nothing was written, and the 1 that the deletion mark is still there.
  EXPECT_EQ(RawQuery("SELECT title, deleted_at IS NOT NULL FROM tasks"),
            (std::vector<std::vector<std::string>>{{"T", "1"}}));

  // Saving a user never logs the hash either.
  User gone = owner;
  // `gone` was copied before this call, which sets DeletedAt in `owner`. The copy therefore still
  // looks live when it is saved.
  ASSERT_TRUE(SoftDelete(owner).ok());
  CaptureFd out2(1);
  EXPECT_TRUE(Save(gone).not_found());
  const std::string log2 = out2.Stop();
  EXPECT_NE(log2.find("`password`='***'"), std::string::npos) << log2;
  EXPECT_EQ(log2.find(kHash), std::string::npos) << log2;
}

// Fills a project with `count` tasks, each with an assignee, a creator, two comments, a file,
// a subtask and two labels (linked in the order label 2, label 1).
void FillProject(uint64_t project, int count, uint64_t user_a, uint64_t user_b) {
  Label first;
  first.Name = "one";
  first.ProjectID = project;
  // A failed ASSERT leaves FillProject but not the calling test, which would go on with a
  // half-filled project.
  ASSERT_TRUE(Insert(first).ok());
  Label second;
  second.Name = "two";
  second.ProjectID = project;
  ASSERT_TRUE(Insert(second).ok());
  for (int i = 0; i < count; ++i) {
    Task t = NewTask(project, user_a, user_b);
    // The second user writes first. In the test below the comment ids thus run against the user
    // ids, so sorting comments by author would be noticed.
    for (uint64_t author : {user_b, user_a}) {
      Comment c;
      c.Content = "c";
      c.TaskID = t.ID;
      c.UserID = author;
      ASSERT_TRUE(Insert(c).ok());
    }
    FileUpload f;
    f.FileName = "f";
    f.UploadedByID = user_a;
    f.ProjectID = project;
    f.TaskID = t.ID;
    ASSERT_TRUE(Insert(f).ok());
    Subtask s;
    s.Title = "s";
    s.ParentTaskID = t.ID;
    s.AssignedToID = user_b;
    ASSERT_TRUE(Insert(s).ok());
    // The link row of the second label goes in first, so link order and label id order differ. The
    // caller can then tell which of them the loaded labels follow.
    RawExec("INSERT INTO task_labels (label_id, task_id) VALUES (" + std::to_string(second.ID) +
            "," + std::to_string(t.ID) + "), (" + std::to_string(first.ID) + "," +
            std::to_string(t.ID) + ")");
  }
}

TEST_F(StoreTest, EagerLoadingCostsOneQueryPerAssociationWhateverTheCount) {
  User a = NewUser("a@x");
  User b = NewUser("b@x");
  Project one = NewProject(a.ID);
  Project many = NewProject(a.ID);
  FillProject(one.ID, 1, a.ID, b.ID);
  FillProject(many.ID, 50, a.ID, b.ID);

  // Returns how far the statement counter moved during one read with its associations. The size
  // check makes sure that a low count does not come from finding too few tasks.
  auto count = [](uint64_t project, Preloads preloads, size_t want_tasks) {
    std::vector<Task> tasks;
    const uint64_t before = StatementCount();
    EXPECT_TRUE(
        FindAll(tasks, "project_id = ?", {project}, "position ASC, created_at DESC", preloads)
            .ok());
    EXPECT_EQ(tasks.size(), want_tasks);
    return StatementCount() - before;
  };
  // One read, one query for each of five associations, two for the labels' link table.
  EXPECT_EQ(
      count(one.ID, {"AssignedTo", "CreatedBy", "Comments", "Files", "Subtasks", "Labels"}, 1), 8u);
  EXPECT_EQ(
      count(many.ID, {"AssignedTo", "CreatedBy", "Comments", "Files", "Subtasks", "Labels"}, 50),
      8u);
  // A dotted path loads its parent as well. That makes one read of tasks, two for comments and
  // their users, two for subtasks and their assignees, one for projects and one for the membership
  // links. No link rows exist here, so there are no member users left to read: 1 + 2 + 2 + 1 + 1 =
  // 7.
  EXPECT_EQ(count(one.ID, {"Comments.User", "Subtasks.AssignedTo", "Project.Members"}, 1), 7u);
  EXPECT_EQ(count(many.ID, {"Comments.User", "Subtasks.AssignedTo", "Project.Members"}, 50), 7u);

  std::vector<Task> tasks;
  ASSERT_TRUE(FindAll(tasks, "project_id = ?", {many.ID}, "",
                      {"AssignedTo", "CreatedBy", "Comments", "Comments.User", "Files",
                       "Subtasks.AssignedTo", "Labels"})
                  .ok());
  for (const Task& t : tasks) {
    ASSERT_TRUE(t.AssignedTo.has_value());
    EXPECT_EQ(t.AssignedTo->ID, b.ID);
    EXPECT_EQ(t.CreatedBy.ID, a.ID);
    ASSERT_EQ(t.Comments->size(), 2u);
    EXPECT_LT((*t.Comments)[0].ID, (*t.Comments)[1].ID);
    EXPECT_EQ((*t.Comments)[0].User.ID, b.ID);
    EXPECT_EQ((*t.Comments)[1].User.ID, a.ID);
    EXPECT_EQ((*t.Comments)[0].TaskID, t.ID);
    ASSERT_EQ(t.Files->size(), 1u);
    EXPECT_EQ((*t.Files)[0].TaskID, std::optional<uint64_t>(t.ID));
    ASSERT_EQ(t.Subtasks->size(), 1u);
    ASSERT_TRUE((*t.Subtasks)[0].AssignedTo.has_value());
    EXPECT_EQ((*t.Subtasks)[0].AssignedTo->ID, b.ID);
    ASSERT_EQ(t.Labels->size(), 2u);
    EXPECT_EQ((*t.Labels)[0].Name, "two");  // in the order of the link rows
    EXPECT_EQ((*t.Labels)[1].Name, "one");
    EXPECT_EQ(t.Project.ID, 0u);  // not loaded: the empty record
    // The comment carries its TaskID, but the nested Task record is not filled in from the parent.
    EXPECT_FALSE(t.Comments->front().Task.ID);
  }
}

TEST_F(StoreTest, EagerLoadingLeavesDeletedRowsOutAndResetsFirst) {
  User a = NewUser("a@x");
  User gone = NewUser("gone@x");
  Project p = NewProject(a.ID);
  Task plain = NewTask(p.ID, a.ID);               // no assignee, no comments
  Task orphan = NewTask(p.ID, gone.ID, gone.ID);  // creator and assignee soft-deleted
  Comment live, dead;
  live.Content = "live";
  live.TaskID = orphan.ID;
  live.UserID = a.ID;
  // Copied before either comment is inserted, so both still have ID 0 and each insert assigns its
  // own id.
  dead = live;
  dead.Content = "dead";
  ASSERT_TRUE(Insert(dead).ok());
  ASSERT_TRUE(Insert(live).ok());
  ASSERT_TRUE(SoftDelete(dead).ok());
  ASSERT_TRUE(SoftDelete(gone).ok());

  std::vector<Task> tasks;
  ASSERT_TRUE(
      FindAll(tasks, "project_id = ?", {p.ID}, "id", {"AssignedTo", "CreatedBy", "Comments"}).ok());
  ASSERT_EQ(Ids(tasks), (std::vector<uint64_t>{plain.ID, orphan.ID}));
  EXPECT_FALSE(tasks[0].AssignedTo.has_value());
  EXPECT_EQ(tasks[0].CreatedBy.ID, a.ID);
  ASSERT_TRUE(tasks[0].Comments.has_value());
  EXPECT_TRUE(tasks[0].Comments->empty());   // loaded and empty
  EXPECT_FALSE(tasks[0].Files.has_value());  // not loaded
  // The column keeps the id of the deleted user; just the loaded record is missing. An optional
  // association then stays empty, while CreatedBy, a plain member, becomes an empty record with ID
  // 0.
  EXPECT_EQ(tasks[1].AssignedToID, std::optional<uint64_t>(gone.ID));
  EXPECT_FALSE(tasks[1].AssignedTo.has_value());
  EXPECT_EQ(tasks[1].CreatedBy.ID, 0u);
  EXPECT_EQ(tasks[1].CreatedBy.Email, "");
  ASSERT_EQ(tasks[1].Comments->size(), 1u);
  EXPECT_EQ((*tasks[1].Comments)[0].Content, "live");

  // What a record held before is replaced, not added to.
  Task stale = tasks[1];
  stale.CreatedBy.ID = 42;
  stale.AssignedTo = a;
  // `stale` already holds one comment from the earlier read, so a load that appended would end
  // with two.
  ASSERT_TRUE(First(stale, "id = ?", {orphan.ID}, {"AssignedTo", "CreatedBy", "Comments"}).ok());
  EXPECT_FALSE(stale.AssignedTo.has_value());
  EXPECT_EQ(stale.CreatedBy.ID, 0u);
  EXPECT_EQ(stale.Comments->size(), 1u);

  // Files of a project and of a task; a file's optional task.
  FileUpload f;
  f.FileName = "f";
  f.UploadedByID = a.ID;
  f.ProjectID = p.ID;
  f.TaskID = orphan.ID;
  ASSERT_TRUE(Insert(f).ok());
  ASSERT_TRUE(SoftDelete(orphan).ok());
  FileUpload read;
  ASSERT_TRUE(FirstByID(read, f.ID, {"UploadedBy", "Project", "Task"}).ok());
  EXPECT_EQ(read.UploadedBy.ID, a.ID);
  ASSERT_TRUE(read.Project.has_value());
  EXPECT_EQ(read.Project->ID, p.ID);
  EXPECT_FALSE(read.Task.has_value());  // the task was deleted

  Project loaded;
  ASSERT_TRUE(FirstByID(loaded, p.ID, {"Owner", "Tasks", "Files"}).ok());
  EXPECT_EQ(loaded.Owner.ID, a.ID);
  EXPECT_EQ(Ids(*loaded.Tasks), std::vector<uint64_t>{plain.ID});
  // The file is still listed although its task was deleted above: soft deletion does not spread to
  // the rows that refer to the deleted one.
  EXPECT_EQ(Ids(*loaded.Files), std::vector<uint64_t>{f.ID});
  EXPECT_FALSE(loaded.Members.has_value());

  CaptureFd out(1);
  Task unknown;
  // The task itself exists and is live, so the failure can come only from the association name,
  // which the message must quote.
  Status s = First(unknown, "id = ?", {plain.ID}, {"Nonsense"});
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("Nonsense"), std::string::npos);
}

TEST_F(StoreTest, MembershipRowsAndProjectRoles) {
  User owner = NewUser("o@x");
  User manager = NewUser("m@x");
  User leaver = NewUser("l@x");
  User stranger = NewUser("s@x");
  Project p = NewProject(owner.ID);
  auto join = [&](const User& u, const std::string& role) {
    ProjectMember row;
    row.ProjectID = p.ID;
    row.UserID = u.ID;
    row.Role = role;
    EXPECT_TRUE(Insert(row).ok());
    return row;
  };
  // The users have ids owner 1, manager 2 and leaver 3. Joining in this order makes the member
  // list 3, 2, 1, 2, so it follows the membership rows and not the user ids.
  join(leaver, "");
  ProjectMember manager_row = join(manager, "manager");
  join(owner, "member");
  join(manager, "viewer");  // a second row for the same pair: one entry per row

  Project read;
  ASSERT_TRUE(FirstByID(read, p.ID, {"Members"}).ok());
  EXPECT_EQ(Ids(*read.Members),
            (std::vector<uint64_t>{leaver.ID, manager.ID, owner.ID, manager.ID}));
  EXPECT_TRUE(read.HasMember(owner.ID));

  // The leaver's row goes after the list was loaded.
  ASSERT_TRUE(
      SoftDeleteWhere<ProjectMember>("project_id = ? AND user_id = ?", {p.ID, leaver.ID}).ok());
  CaptureFd out(1);
  // The owner's membership row says "member", but being the project's owner takes precedence over
  // it.
  EXPECT_EQ(read.GetMemberRole(owner.ID), "owner");
  EXPECT_EQ(read.GetMemberRole(manager.ID), "manager");  // the row with the lowest id
  // `read` was loaded before the deletion and still lists the leaver. With no live row to take a
  // role from, the answer falls back to "member"; the stranger, who is not in the list, gets an
  // empty role.
  EXPECT_EQ(read.GetMemberRole(leaver.ID), "member");    // in the list, no live row
  EXPECT_EQ(read.GetMemberRole(stranger.ID), "");
  out.Stop();

  Project again;
  ASSERT_TRUE(FirstByID(again, p.ID, {"Members"}).ok());
  EXPECT_EQ(Ids(*again.Members), (std::vector<uint64_t>{manager.ID, owner.ID, manager.ID}));
  User with_projects;
  ASSERT_TRUE(FirstByID(with_projects, leaver.ID, {"Projects", "OwnedProjects"}).ok());
  EXPECT_TRUE(with_projects.Projects->empty());
  EXPECT_TRUE(with_projects.OwnedProjects->empty());
  // The record is reused from the leaver's read, so the lists must be replaced. Projects comes
  // through the membership rows and OwnedProjects through owner_id; the owner's one project
  // appears in both.
  ASSERT_TRUE(FirstByID(with_projects, owner.ID, {"Projects", "OwnedProjects"}).ok());
  EXPECT_EQ(Ids(*with_projects.Projects), std::vector<uint64_t>{p.ID});
  EXPECT_EQ(Ids(*with_projects.OwnedProjects), std::vector<uint64_t>{p.ID});

  // The pair may be joined again.
  join(leaver, "member");
  // The earlier row of this pair is soft-deleted and does not block a new one. The new row has the
  // highest id, so the leaver now stands at the end of the list.
  ASSERT_TRUE(FirstByID(again, p.ID, {"Members"}).ok());
  EXPECT_EQ(again.Members->back().ID, leaver.ID);
  (void)manager_row;
}

TEST_F(StoreTest, ThreadsGetTheirOwnConnectionsAndNeverOneOfAnEarlierHandle) {
  // A worker thread that outlives a CloseDB / InitDB in another directory must write into
  // the new file.
  std::mutex mu;
  std::condition_variable cv;
  // 0 means the worker is busy with its first insert, 1 that this insert is done, and 2 that the
  // new handle is open. Both waits test the phase under the mutex, so a notification sent before
  // the other side waits is not lost.
  int phase = 0;
  Status first_status = Status::Ok(), second_status = Status::Ok();
  std::thread worker([&] {
    User u;
    u.Email = "first@x";
    first_status = Insert(u);
    {
      std::unique_lock<std::mutex> lock(mu);
      phase = 1;
      cv.notify_all();
      cv.wait(lock, [&] { return phase == 2; });
    }
    User v;
    v.Email = "second@x";
    second_status = Insert(v);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return phase == 1; });
  }
  // Reached only in phase 1, when the worker is parked in its wait, so no insert is running while
  // the handle is closed.
  CloseDB();
  // The full path is needed because the working directory changes below, and the database file is
  // opened relative to it.
  const std::string first_file = dir_ + "/tarnwell.db";
  const std::string second_dir = dir_ + "/second";
  std::filesystem::create_directory(second_dir);
  std::filesystem::current_path(second_dir);
  Open();
  {
    std::lock_guard<std::mutex> lock(mu);
    phase = 2;
    cv.notify_all();
  }
  // Joining first makes it safe to read second_status, which the worker writes without holding the
  // mutex.
  worker.join();
  EXPECT_TRUE(first_status.ok()) << first_status.message();
  EXPECT_TRUE(second_status.ok()) << second_status.message();
  EXPECT_EQ(RawQuery("SELECT id, email FROM users", first_file),
            (std::vector<std::vector<std::string>>{{"1", "first@x"}}));
  // Id 1 shows that the second insert went into a fresh file: in the first file it would have been
  // 2.
  EXPECT_EQ(RawQuery("SELECT id, email FROM users"),
            (std::vector<std::vector<std::string>>{{"1", "second@x"}}));
  std::filesystem::current_path(dir_);
}

TEST_F(StoreTest, ConcurrentReadersAndWritersDoNotLockEachOtherOut) {
  // A read left holding its lock would make every writer wait out the busy timeout and fail.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([n, &failures] {
      for (int i = 0; i < 15; ++i) {
        // The thread number and the loop index make each address unique, for example "2-7@x", so
        // an insert cannot fail on the unique email and a counted failure points elsewhere, such
        // as to locking.
        const std::string email = std::to_string(n) + "-" + std::to_string(i) + "@x";
        User u;
        u.Email = email;
        // Failures are added up in an atomic counter and checked once after the threads have been
        // joined.
        if (!Insert(u).ok()) ++failures;
        User read;
        if (!First(read, "email = ?", {email}).ok()) ++failures;
        std::vector<User> all;
        if (!FindAll(all, "", {}, "id").ok()) ++failures;
        read.Avatar = "x";
        if (!Save(read).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads times 15 rounds make 60 users. A save that was lost would leave its row without the
  // avatar and lower the count.
  EXPECT_EQ(RawValue("SELECT count(*) FROM users WHERE avatar = 'x'"), "60");
  // Nothing holds a lock now: a plain writer gets in at once.
  RawExec("UPDATE users SET avatar = 'y'");
}

}  // namespace
}  // namespace tarnwell::models
