// The file's journal mode as set at start-up, and the planner statistics that make reads by
// a foreign key take that column's index in a large file.
#include <chrono>
#include <filesystem>
#include <thread>

#include "models/db.h"
#include "models_fixture.h"

namespace tarnwell::models {
namespace {

using testing::CaptureFd;
using testing::RawExec;
using testing::RawQuery;
using testing::RawValue;
using testing::StoreTest;

// The rows 1..n as a table of one column `value`.
std::string Numbers(int n) {
  return "(WITH RECURSIVE s(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM s WHERE value < " +
         std::to_string(n) + ") SELECT value FROM s)";
}

class StatisticsTest : public StoreTest {
 protected:
  void Reopen(Journal journal = Journal::kWal) {
    CloseDB();
    CaptureFd err(2);
    DatabaseOptions options;
    options.journal = journal;
    InitDB(options);
  }

  // `projects` projects of `tasks` tasks each, with three comments per task, written straight
  // into the file.
  void Seed(int projects, int tasks) {
    RawExec(
        "INSERT INTO users (email, password, first_name, last_name) VALUES ('o@x', 'h', "
        "'O', 'W');"
        "INSERT INTO projects (name, owner_id) SELECT 'p' || value, 1 FROM " +
        Numbers(projects) +
        ";"
        "INSERT INTO tasks (title, project_id, created_by_id) SELECT 't', p.id, 1 FROM "
        "projects p, " +
        Numbers(tasks) +
        ";"
        "INSERT INTO comments (content, task_id, user_id) SELECT 'c', t.id, 1 FROM tasks t, " +
        Numbers(3) + ";");
  }

  // `n` more tasks of project 1.
  static std::string MoreTasks(int n) {
    return "INSERT INTO tasks (title, project_id, created_by_id) SELECT 't', 1, 1 FROM " +
           Numbers(n) + ";";
  }

  // The plan's details of a statement, in one text.
  static std::string Plan(const std::string& sql) {
    std::string out;
    for (const auto& row : RawQuery("EXPLAIN QUERY PLAN " + sql)) out += row.back() + "\n";
    return out;
  }

  // The statistics rows of a table: "index row-count ...".
  static std::vector<std::vector<std::string>> Stats(const std::string& table) {
    return RawQuery("SELECT idx, stat FROM sqlite_stat1 WHERE tbl = '" + table + "' ORDER BY idx");
  }
};

// The reads of the task list and of a task's comments, as the store words them.
const char kTaskList[] =
    "SELECT `tasks`.`id` FROM `tasks` WHERE (project_id = 7) AND `tasks`.`deleted_at` IS NULL "
    "ORDER BY position ASC, created_at DESC";
const char kTaskComments[] =
    "SELECT `comments`.`id` FROM `comments` WHERE `comments`.`task_id` IN (SELECT value FROM "
    "json_each('[5]')) AND `comments`.`deleted_at` IS NULL ORDER BY `comments`.`id`";

TEST_F(StatisticsTest, JournalModeFollowsTheSettingAndSwitchesAnExistingFile) {
  EXPECT_EQ(RawValue("PRAGMA journal_mode"), "wal");
  struct Case {
    Journal journal;
    const char* mode;
  };
  int n = 0;
  for (const Case& c : {Case{Journal::kDelete, "delete"}, Case{Journal::kWal, "wal"},
                        Case{Journal::kWal, "wal"}, Case{Journal::kDelete, "delete"}}) {
    Reopen(c.journal);
    EXPECT_EQ(RawValue("PRAGMA journal_mode"), c.mode);
    User user;
    user.Email = std::to_string(++n) + "@x";
    ASSERT_TRUE(Insert(user).ok()) << c.mode;
  }
  CloseDB();
  // Every row written in either mode is in the file.
  EXPECT_EQ(RawValue("SELECT count(*) FROM users"), "4");
}

TEST_F(StatisticsTest, StartUpAnalyzesLargeTablesSoReadsUseTheForeignKeyIndexes) {
  Seed(40, 20);
  CloseDB();
  // Without statistics the planner reads a task's comments through the deleted_at index,
  // which holds every live row.
  EXPECT_NE(Plan(kTaskComments).find("USING INDEX idx_comments_deleted_at"), std::string::npos)
      << Plan(kTaskComments);
  // As an older file would be: analyzed once, before the index on comments.task_id existed.
  RawExec("DROP INDEX idx_comments_task_id; ANALYZE comments;");

  Reopen();
  EXPECT_NE(Plan(kTaskList).find("USING INDEX idx_tasks_project_id"), std::string::npos)
      << Plan(kTaskList);
  EXPECT_NE(Plan(kTaskComments).find("USING INDEX idx_comments_task_id"), std::string::npos)
      << Plan(kTaskComments);
  EXPECT_EQ(Stats("comments"),
            (std::vector<std::vector<std::string>>{{"idx_comments_deleted_at", "2400 2400"},
                                                   {"idx_comments_task_id", "2400 3"}}));
  EXPECT_EQ(Stats("projects").size(), 2u);
  // A table of a handful of rows is left without statistics.
  EXPECT_TRUE(Stats("users").empty());
}

TEST_F(StatisticsTest, TablesAreAnalyzedAgainOnlyOnceTheyHaveDoubled) {
  Seed(20, 20);
  Reopen();
  ASSERT_EQ(Stats("tasks").size(), 3u);
  EXPECT_EQ(Stats("tasks")[0][1], "400 400");

  std::string error;
  Connection* conn = ThreadConnection(error);
  ASSERT_NE(conn, nullptr) << error;
  // Half as many again: the statistics still hold.
  RawExec(MoreTasks(200));
  ASSERT_TRUE(RefreshStatistics(*conn).ok());
  EXPECT_EQ(Stats("tasks")[0][1], "400 400");
  // Past twice the counted rows they are made again.
  RawExec(MoreTasks(300));
  ASSERT_TRUE(RefreshStatistics(*conn).ok());
  EXPECT_EQ(Stats("tasks")[0][1], "900 900");
  // Rows removed by hand leave the highest rowid up, but the count decides.
  RawExec(MoreTasks(1000) + "DELETE FROM tasks WHERE id <= 500");
  ASSERT_TRUE(RefreshStatistics(*conn).ok());
  EXPECT_EQ(Stats("tasks")[0][1], "900 900");
}

// Commits only append to the log (SQLite's own checkpoint in the commit is replaced); once it
// passes 1000 pages the maintenance thread copies it back into the file.
TEST_F(StatisticsTest, TheLogIsCheckpointedBehindTheWriters) {
  // The users that have reached the file itself (a copy of it alone, without the log).
  auto in_file = [] {
    std::filesystem::copy_file("tarnwell.db", "file-only.db",
                               std::filesystem::copy_options::overwrite_existing);
    // On a fresh file even the tables may still be in the log only.
    if (RawValue("SELECT count(*) FROM sqlite_master WHERE name = 'users'", "file-only.db") ==
        "0") {
      return 0;
    }
    return std::stoi(RawValue("SELECT count(*) FROM users", "file-only.db"));
  };
  for (int i = 0; i < 150; ++i) {
    User user;
    user.Email = std::to_string(i) + "@x";
    ASSERT_TRUE(Insert(user).ok()) << i;
  }
  // Under the mark: everything is still in the log.
  ASSERT_LT(std::filesystem::file_size("tarnwell.db-wal"), 1000u * 4096);
  EXPECT_EQ(in_file(), 0);
  for (int i = 150; i < 1200; ++i) {
    User user;
    user.Email = std::to_string(i) + "@x";
    ASSERT_TRUE(Insert(user).ok()) << i;
  }
  int copied = 0;
  for (int i = 0; i < 100 && (copied = in_file()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(copied, 150);
  EXPECT_EQ(RawValue("SELECT count(*) FROM users"), "1200");
}

}  // namespace
}  // namespace tarnwell::models
