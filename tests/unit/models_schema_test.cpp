// The schema that start-up migration gives the database file, on a fresh file, on a current
// one and on an older one.
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "models/schema.h"
#include "models_fixture.h"
#include "support/files.h"

namespace tarnwell::models {
namespace {

using tarnwell::testing::ReadFileBytes;
using testing::RawExec;
using testing::RawQuery;
using testing::RawValue;
using testing::StoreTest;

// Tables, columns, foreign keys (with their constraint names) and indexes as SQLite reports
// them.
std::string DescribeTable(const std::string& table, const std::string& sql) {
  // The text built here has the format of kUsers and kRest, so a change to its wording, spacing or
  // order must be made there as well.
  std::string out = "table " + table;
  if (sql.find("AUTOINCREMENT") != std::string::npos) out += " autoincrement";
  out += "\n";
  // Sorting by cid keeps the order of the columns in the table, which makes that order part of the
  // comparison. The name notnull is quoted because it is also an SQL keyword.
  for (const auto& c : RawQuery("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                "pragma_table_info('" +
                                table + "') ORDER BY cid")) {
    // pragma table_info spells the standard type names in capitals; the file has them as
    // declared.
    std::string type = c[1];
    // std::tolower is undefined for negative values, which a plain char can hold; hence the cast
    // to unsigned char.
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    out += "  " + c[0] + " " + type;
    if (c[2] == "1") out += " NOT NULL";
    // RawQuery turns SQL NULL into the text NULL, which here means no default. Otherwise the value
    // is the default as written in the statement, quotes included, as in DEFAULT "member".
    if (c[3] != "NULL") out += " DEFAULT " + c[3];
    // The value is the column's place in the primary key, counted from 1, and 0 outside it. The
    // two key columns of task_labels therefore show pk1 and pk2.
    if (c[4] != "0") out += " pk" + c[4];
    out += "\n";
  }
  std::map<std::string, std::string> names;  // column -> constraint name
  static const std::regex kNamed(R"(CONSTRAINT\s+[`"]?(\w+)[`"]?\s+FOREIGN KEY\s*\(\s*[`"]?(\w+))");
  for (std::sregex_iterator it(sql.begin(), sql.end(), kNamed), end; it != end; ++it) {
    names[(*it)[2]] = (*it)[1];
  }
  // Sorted by column, so the result does not depend on the order in which the keys were declared.
  for (const auto& fk :
       RawQuery("SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list('" + table +
                "') ORDER BY \"from\"")) {
    // The count is checked first because operator[] would add an empty name for a missing column;
    // such a key shows up as <unnamed>.
    out += "  fk " + (names.count(fk[0]) ? names[fk[0]] : "<unnamed>") + ": " + fk[0] + " -> " +
           fk[1] + "(" + fk[2] + ")\n";
  }
  // The origin closes each index line: c for one made by CREATE INDEX, pk for the one SQLite makes
  // itself for a primary key, as with task_labels.
  for (const auto& ix : RawQuery("SELECT name, \"unique\", origin FROM pragma_index_list('" +
                                 table + "') ORDER BY name")) {
    std::string cols;
    for (const auto& col :
         RawQuery("SELECT name FROM pragma_index_info('" + ix[0] + "') ORDER BY seqno")) {
      // The order within the index matters and is kept by seqno, giving for example
      // label_id,task_id.
      cols += (cols.empty() ? "" : ",") + col[0];
    }
    out += "  index " + ix[0] + (ix[1] == "1" ? " unique" : "") + " (" + cols + ") " + ix[2] + "\n";
  }
  return out;
}

// Lists the tables in the order of their entries in sqlite_master, so the expected text also fixes
// the order in which a fresh file gets them. The name filter leaves out SQLite's own tables, such
// as sqlite_sequence, which exists because of AUTOINCREMENT.
std::string DescribeSchema() {
  std::string out;
  for (const auto& t : RawQuery("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
                                "name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
    out += DescribeTable(t[0], t[1]);
  }
  return out;
}

// Expected description of a fresh file, continued by kRest. It must end with a line break, since
// the two are joined without a separator.
const char kUsers[] = R"(table users autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  email text NOT NULL
  password text NOT NULL
  first_name text NOT NULL
  last_name text NOT NULL
  avatar text
  role text DEFAULT "member"
  index idx_users_deleted_at (deleted_at) c
  index idx_users_email unique (email) c
)";

// Each table stands after those its foreign keys refer to. Within a table, columns follow their
// declared order, keys are sorted by column and indexes by name, just as DescribeTable writes
// them.
const char kRest[] = R"(table projects autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  name text NOT NULL
  description text
  status text DEFAULT "active"
  start_date datetime
  end_date datetime
  color text DEFAULT "#3b82f6"
  owner_id integer NOT NULL
  fk fk_users_owned_projects: owner_id -> users(id)
  index idx_projects_deleted_at (deleted_at) c
  index idx_projects_owner_id (owner_id) c
table project_members autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  project_id integer NOT NULL
  user_id integer NOT NULL
  role text DEFAULT "member"
  fk fk_project_members_project: project_id -> projects(id)
  fk fk_project_members_user: user_id -> users(id)
  index idx_project_members_deleted_at (deleted_at) c
  index idx_project_members_project_id (project_id) c
  index idx_project_members_user_id (user_id) c
table tasks autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  title text NOT NULL
  description text
  status text DEFAULT "todo"
  priority text DEFAULT "medium"
  due_date datetime
  completed_at datetime
  position integer DEFAULT 0
  project_id integer NOT NULL
  assigned_to_id integer
  created_by_id integer NOT NULL
  fk fk_users_tasks: assigned_to_id -> users(id)
  fk fk_tasks_created_by: created_by_id -> users(id)
  fk fk_projects_tasks: project_id -> projects(id)
  index idx_tasks_assigned_to_id (assigned_to_id) c
  index idx_tasks_deleted_at (deleted_at) c
  index idx_tasks_project_id (project_id) c
table labels autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  name text NOT NULL
  color text DEFAULT "#6b7280"
  project_id integer NOT NULL
  fk fk_labels_project: project_id -> projects(id)
  index idx_labels_deleted_at (deleted_at) c
  index idx_labels_project_id (project_id) c
table task_labels
  label_id integer pk1
  task_id integer pk2
  fk fk_task_labels_label: label_id -> labels(id)
  fk fk_task_labels_task: task_id -> tasks(id)
  index idx_task_labels_task_id (task_id) c
  index sqlite_autoindex_task_labels_1 unique (label_id,task_id) pk
table subtasks autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  title text NOT NULL
  description text
  status text DEFAULT "todo"
  position integer DEFAULT 0
  completed_at datetime
  parent_task_id integer NOT NULL
  assigned_to_id integer
  fk fk_subtasks_assigned_to: assigned_to_id -> users(id)
  fk fk_tasks_subtasks: parent_task_id -> tasks(id)
  index idx_subtasks_deleted_at (deleted_at) c
  index idx_subtasks_parent_task_id (parent_task_id) c
table comments autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  content text NOT NULL
  task_id integer NOT NULL
  user_id integer NOT NULL
  fk fk_tasks_comments: task_id -> tasks(id)
  fk fk_users_comments: user_id -> users(id)
  index idx_comments_deleted_at (deleted_at) c
  index idx_comments_task_id (task_id) c
table file_uploads autoincrement
  id integer pk1
  created_at datetime
  updated_at datetime
  deleted_at datetime
  file_name text NOT NULL
  original_name text NOT NULL
  file_path text NOT NULL
  file_size integer NOT NULL
  mime_type text NOT NULL
  description text
  uploaded_by_id integer NOT NULL
  project_id integer
  task_id integer
  fk fk_projects_files: project_id -> projects(id)
  fk fk_tasks_files: task_id -> tasks(id)
  fk fk_users_file_uploads: uploaded_by_id -> users(id)
  index idx_file_uploads_deleted_at (deleted_at) c
  index idx_file_uploads_file_path (file_path) c
  index idx_file_uploads_project_id (project_id) c
  index idx_file_uploads_task_id (task_id) c
)";

// One table's block of the golden description.
std::string Golden(const std::string& table) {
  const std::string all = std::string(kUsers) + kRest;
  // A table name is followed by a space when autoincrement comes next, otherwise by a line break,
  // as for task_labels. Searching with that character keeps a name from matching the start of a
  // longer one. For a table not listed, begin is npos and substr throws.
  const size_t begin = all.find("table " + table + " ") != std::string::npos
                           ? all.find("table " + table + " ")
                           : all.find("table " + table + "\n");
  // The next block starts after the line break found here, so end + 1 keeps that break in the
  // result; the last block runs to the end of the text.
  const size_t end = all.find("\ntable ", begin);
  return all.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

std::string Described(const std::string& table) {
  return DescribeTable(table,
                       RawValue("SELECT sql FROM sqlite_master WHERE name = '" + table + "'"));
}

TEST_F(StoreTest, FreshFileHasTheNineTablesAndNoRows) {
  // SetUp has already run InitDB in an empty directory, so this is what the migration builds by
  // itself.
  EXPECT_EQ(DescribeSchema(), std::string(kUsers) + kRest);
  for (const char* table : {"users", "projects", "project_members", "tasks", "labels",
                            "task_labels", "subtasks", "comments", "file_uploads"}) {
    EXPECT_EQ(RawValue(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
}

TEST_F(StoreTest, StartingAgainOnACurrentFileChangesNothing) {
  User user;
  user.Email = "a@example.com";
  // The file gets a live user and a soft-deleted task, so the second start meets existing rows of
  // both kinds.
  ASSERT_TRUE(Insert(user).ok());
  Task task;
  task.Title = "t";
  ASSERT_TRUE(Insert(task).ok());
  ASSERT_TRUE(SoftDelete(task).ok());
  // The bytes are read after closing, so that no open connection can still hold back or change
  // part of the file.
  CloseDB();
  const std::string before = ReadFileBytes("tarnwell.db");

  Open();
  CloseDB();
  // Not a byte differs: no statement of the second migration wrote anything.
  EXPECT_EQ(ReadFileBytes("tarnwell.db"), before);
  // Opened a third time to look at the content through the store, now that the bytes have been
  // compared.
  Open();
  EXPECT_EQ(DescribeSchema(), std::string(kUsers) + kRest);
  std::vector<User> users;
  ASSERT_TRUE(FindAll(users, "", {}).ok());
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Email, "a@example.com");
}

TEST_F(StoreTest, FailureToOpenTheFileEndsTheProcess) {
  // The database has to be let go before its file is replaced.
  CloseDB();
  // A directory where the file should be cannot be opened as a database.
  std::filesystem::remove("tarnwell.db");
  std::filesystem::create_directory("tarnwell.db");
  // EXPECT_EXIT runs InitDB in a child process, so the exit with code 1 does not end the test
  // program. The pattern is matched against what the child wrote to standard error.
  EXPECT_EXIT(InitDB(), ::testing::ExitedWithCode(1),
              R"(Failed to connect to database:unable to open database file)");
}

// Starts without a database, so that a test can write an older file with RawExec before its first
// Open.
class OldFileTest : public StoreTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which reads it; the base still creates the working
    // directory and changes into it.
    open_db_ = false;
    StoreTest::SetUp();
  }
};

TEST_F(OldFileTest, OlderFileIsBroughtIntoLineKeepingRowsAndIds) {
  // users: no avatar column, role with another default, no email index, a column and an
  // index of its own; ids 1, 2 and 5 with a high-water mark of 7 (row 7 was removed by hand).
  // projects: no color column. tasks: no foreign key on assigned_to_id.
  RawExec(R"(
    CREATE TABLE users (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime,
      updated_at datetime, deleted_at datetime, email text NOT NULL, password text NOT NULL,
      first_name text NOT NULL, last_name text NOT NULL, role text DEFAULT 'user',
      nickname text);
    CREATE INDEX idx_users_deleted_at ON users(deleted_at);
    CREATE INDEX idx_users_nickname ON users(nickname);
    INSERT INTO users VALUES (1, '2024-01-02 03:04:05+00:00', '2024-01-02 03:04:05+00:00', NULL,
      'a@x', 'h1', 'A', 'One', 'admin', 'ann');
    INSERT INTO users VALUES (2, '2024-01-02 03:04:05+00:00', '2024-01-02 03:04:05+00:00',
      '2024-02-01 00:00:00+00:00', 'b@x', 'h2', 'B', 'Two', 'user', NULL);
    INSERT INTO users (id, email, password, first_name, last_name) VALUES (5, 'c@x', 'h3', 'C', 'Three');
    UPDATE sqlite_sequence SET seq = 7 WHERE name = 'users';
    CREATE TABLE projects (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime,
      updated_at datetime, deleted_at datetime, name text NOT NULL, description text,
      status text DEFAULT "active", start_date datetime, end_date datetime,
      owner_id integer NOT NULL,
      CONSTRAINT fk_users_owned_projects FOREIGN KEY (owner_id) REFERENCES users(id));
    INSERT INTO projects (id, name, owner_id) VALUES (3, 'P', 1);
    CREATE TABLE tasks (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime,
      updated_at datetime, deleted_at datetime, title text NOT NULL, description text,
      status text DEFAULT "todo", priority text DEFAULT "medium", due_date datetime,
      completed_at datetime, position integer DEFAULT 0, project_id integer NOT NULL,
      assigned_to_id integer, created_by_id integer NOT NULL,
      CONSTRAINT fk_projects_tasks FOREIGN KEY (project_id) REFERENCES projects(id),
      CONSTRAINT fk_tasks_created_by FOREIGN KEY (created_by_id) REFERENCES users(id));
    INSERT INTO tasks (id, title, project_id, assigned_to_id, created_by_id) VALUES (9, 'T', 3, 5, 1);
  )");
  // SQLite's ALTER TABLE can neither change a column's default nor add a foreign key to an
  // existing column. Users and tasks therefore have to be built anew, which is what puts their
  // rows, ids and high-water marks at stake.
  Open();

  // Our columns in the schema's form; the file's own column and index kept; a column added
  // to an existing table comes last.
  std::string users = Golden("users");
  // The users block has no foreign keys, so its first index line marks the end of the columns. The
  // file's own column is expected there, after role, while avatar takes its place in the schema's
  // order.
  users.insert(users.find("  index"), "  nickname text\n");
  // Indexes are sorted by name, and idx_users_nickname comes after idx_users_email, so appending
  // it is enough.
  users += "  index idx_users_nickname (nickname) c\n";
  EXPECT_EQ(Described("users"), users);
  std::string projects = Golden("projects");
  const std::string color = "  color text DEFAULT \"#3b82f6\"\n";
  // Moves the color line from before owner_id to the end of the columns, just ahead of the first
  // foreign key. It is removed first, so that the insert position is found in the shortened text.
  projects.erase(projects.find(color), color.size());
  projects.insert(projects.find("  fk"), color);
  EXPECT_EQ(Described("projects"), projects);
  // Tasks was there without one of its keys; the other six did not exist before. They are compared
  // one at a time, as the order of tables in an upgraded file need not be that of a fresh one.
  for (const char* table : {"project_members", "tasks", "labels", "task_labels", "subtasks",
                            "comments", "file_uploads"}) {
    EXPECT_EQ(Described(table), Golden(table));
  }

  // Every row with its id and values, the file's own column included.
  EXPECT_EQ(RawQuery("SELECT id, email, role, nickname, avatar, deleted_at FROM users ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"1", "a@x", "admin", "ann", "NULL", "NULL"},
                {"2", "b@x", "user", "NULL", "NULL", "2024-02-01 00:00:00+00:00"},
                {"5", "c@x", "user", "NULL", "NULL", "NULL"}}));
  // Project 3 was written before the column existed and reads the default of the added column.
  EXPECT_EQ(RawValue("SELECT color FROM projects WHERE id = 3"), "#3b82f6");
  EXPECT_EQ(RawQuery("SELECT id, title, assigned_to_id FROM tasks"),
            (std::vector<std::vector<std::string>>{{"9", "T", "5"}}));

  // The high-water marks survive the rebuilds: ids are not given out again.
  User user;
  user.Email = "d@x";
  ASSERT_TRUE(Insert(user).ok());
  // The mark was 7, so the next id is 8. Counting on from the highest remaining id, 5, would have
  // given 6.
  EXPECT_EQ(user.ID, 8u);
  // Insert puts the schema's default into the record. User 5 above keeps the role user, which the
  // old default gave it when it was written.
  EXPECT_EQ(user.Role, "member");
  Task task;
  task.Title = "U";
  ASSERT_TRUE(Insert(task).ok());
  // Task 9 held the highest id, so its successor is 10.
  EXPECT_EQ(task.ID, 10u);

  // And a further start changes nothing.
  CloseDB();
  const std::string before = ReadFileBytes("tarnwell.db");
  Open();
  CloseDB();
  // The extra column, the extra index and the late place of color must be accepted as they are;
  // otherwise each start would rebuild the tables again.
  EXPECT_EQ(ReadFileBytes("tarnwell.db"), before);
  Open();
}

// The check behind the named preload lists: each name an association of the record, and
// after a dot one of the record it loads.
TEST(AssociationPathTest, NamesAreCheckedLevelByLevel) {
  using schema::IsAssociationPath;
  // The check works at compile time, so a wrong answer here already stops the build.
  static_assert(IsAssociationPath<Task>("Comments"));
  static_assert(IsAssociationPath<Task>("Comments.User"));
  // Each step moves to the record just reached: Subtasks leads to a subtask, ParentTask to a task,
  // Project to a project, and Owner is looked up there.
  static_assert(IsAssociationPath<Task>("Subtasks.ParentTask.Project.Owner"));
  static_assert(IsAssociationPath<FileUpload>("Project"));     // an optional record
  static_assert(IsAssociationPath<User>("Projects.Members"));  // through a link table
  static_assert(!IsAssociationPath<Task>("Nonsense"));
  static_assert(!IsAssociationPath<Task>("comments"));  // names match exactly
  static_assert(!IsAssociationPath<Task>("Comments.Usr"));
  // The dot promises another name, and an empty name is refused just like an empty path.
  static_assert(!IsAssociationPath<Task>("Comments."));
  static_assert(!IsAssociationPath<Task>(""));
  static_assert(!IsAssociationPath<Project>("Comments"));  // another record's association
  // The same at run time, so the test reports rather than only builds.
  EXPECT_TRUE(IsAssociationPath<Task>("Comments.User"));
  EXPECT_FALSE(IsAssociationPath<Task>("Comments.Usr"));
}

}  // namespace
}  // namespace tarnwell::models
