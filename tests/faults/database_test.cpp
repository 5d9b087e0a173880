// The database unavailable for longer than the 5000 ms busy wait: locked by another
// process (the sqlite3 tool holding BEGIN IMMEDIATE or BEGIN EXCLUSIVE), or read-only (a
// read-only bind mount over the working directory, where mounting is permitted). Every
// write answers its handler's failure, nothing is half-written, and the writes go through
// once the lock is gone or the file is writable again.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

struct Write {
  std::string name;
  std::string method, path, body;
  bool upload = false;
  long ok_status;       // once the database is back
  std::string failure;  // the handler's message while it is not
};

// The rollback journal, in which another process's exclusive lock shuts readers out too and
// every commit creates its journal file anew.
class DatabaseFaultTest : public ServerFixture {
 protected:
  DatabaseFaultTest() { database_options_.journal = models::Journal::kDelete; }

  void SetUp() override {
    ServerFixture::SetUp();
    owner_ = InsertUser("owner@example.com");
    other_ = InsertUser("other@example.com");
    project_ = InsertProject("steady", owner_.ID);
    task_ = InsertTask("keep me", project_.ID, owner_.ID);
    doomed_ = InsertTask("delete me", project_.ID, owner_.ID);
    auth_ = BearerFor(owner_, settings_.signing_key);
    // Every write blocks a worker for the whole busy wait: enough workers to run them at once.
    web::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.io_threads = 2;
    options.worker_threads = 16;
    wide_ = std::make_unique<web::Server>(*engine_, options);
    ASSERT_TRUE(wide_->Listen().ok());
    wide_->Start();
  }

  void TearDown() override {
    MakeWritable();
    if (wide_) wide_->Stop();
    wide_.reset();
    ServerFixture::TearDown();
  }

  std::vector<Write> Writes() const {
    const std::string p = "/api/v1/projects/" + std::to_string(project_.ID);
    const std::string t = p + "/tasks/" + std::to_string(task_.ID);
    return {
        {"create task", "POST", p + "/tasks", R"({"title":"new"})", false, 201,
         "Failed to create task"},
        {"update task", "PUT", t, R"({"title":"changed"})", false, 200, "Failed to update task"},
        {"delete task", "DELETE", p + "/tasks/" + std::to_string(doomed_.ID), "", false, 200,
         "Failed to delete task"},
        {"comment", "POST", t + "/comments", R"({"content":"c"})", false, 201,
         "Failed to create comment"},
        {"subtask", "POST", t + "/subtasks", R"({"title":"s"})", false, 201,
         "Failed to create subtask"},
        {"update project", "PUT", p, R"({"name":"renamed"})", false, 200,
         "Failed to update project"},
        {"create project", "POST", "/api/v1/projects", R"({"name":"another"})", false, 201,
         "Failed to create project"},
        {"add member", "POST", p + "/members", R"({"user_id":)" + std::to_string(other_.ID) + "}",
         false, 200, "Failed to add member"},
        {"profile", "PUT", "/api/v1/auth/profile", R"({"first_name":"Changed"})", false, 200,
         "Failed to update profile"},
        {"upload", "POST", p + "/files", "", true, 201, "Failed to save file record"},
    };
  }

  Reply Send(const Write& w) {
    std::vector<std::string> headers{auth_};
    std::string body = w.body;
    if (w.upload) {
      Upload u = FilePart("blocked.txt", "bytes that must not stay");
      headers.push_back(u.content_type);
      body = u.body;
    }
    return Call(wide_->port(), w.method, w.path, body, headers, 60000);
  }

  // Sends every write at once and returns the answers in order.
  std::vector<Reply> SendAll(const std::vector<Write>& writes) {
    std::vector<Reply> replies(writes.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writes.size(); ++i) {
      threads.emplace_back([&, i] { replies[i] = Send(writes[i]); });
    }
    for (auto& t : threads) t.join();
    return replies;
  }

  // The rows that the writes above would add or change, as one text.
  std::string Snapshot() {
    auto s = Sqlite(work_dir() / "tarnwell.db",
                    "SELECT count(*) FROM tasks WHERE deleted_at IS NULL;"
                    "SELECT title FROM tasks WHERE id = " +
                        std::to_string(task_.ID) +
                        ";"
                        "SELECT count(*) FROM comments; SELECT count(*) FROM subtasks;"
                        "SELECT count(*) FROM projects; SELECT name FROM projects WHERE id = " +
                        std::to_string(project_.ID) +
                        ";"
                        "SELECT count(*) FROM project_members; SELECT count(*) FROM file_uploads;"
                        "SELECT first_name FROM users WHERE id = " +
                        std::to_string(owner_.ID) + ";");
    return s.value_or("<sqlite3 failed>");
  }

  std::vector<std::string> StoredFiles() { return DirEntries(work_dir() / "uploads"); }

  // Many reads at once, so that every worker opens its database connection now. A worker
  // that opens one while the file is locked or read-only fares worse (see the disabled test
  // below), which is not what the other tests are about.
  void WarmWorkers() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 64; ++i) {
      threads.emplace_back(
          [&] { Call(wide_->port(), "GET", "/api/v1/auth/profile", "", {auth_}); });
    }
    for (auto& t : threads) t.join();
  }

  // Makes the working directory read-only with a bind mount; false (and a reason) when
  // mounting is not permitted here.
  bool MakeReadOnly(std::string& why) {
    const fs::path dir = work_dir();
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("no bind mount for this test: ") + std::strerror(errno);
      return false;
    }
    read_only_ = true;
    if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why = std::string("no read-only remount for this test: ") + std::strerror(errno);
      MakeWritable();
      return false;
    }
    return true;
  }
  void MakeWritable() {
    if (read_only_) umount2(work_dir().c_str(), MNT_DETACH);
    read_only_ = false;
  }

  // Read-only: every write fails with its message, nothing changes, and once writable the
  // same writes go through.
  void ReadOnlyRound() {
    const std::string before = Snapshot();
    std::string why;
    if (!MakeReadOnly(why)) GTEST_SKIP() << why;
    std::vector<Reply> failed = SendAll(Writes());
    const std::vector<Write> writes = Writes();
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(failed[i].status, 500) << writes[i].name << ": " << failed[i].body;
      EXPECT_EQ(ErrorText(failed[i].body), writes[i].failure) << writes[i].name;
    }
    EXPECT_TRUE(StoredFiles().empty()) << "the upload left its stored file behind";
    MakeWritable();
    EXPECT_EQ(Snapshot(), before) << "a failed write changed the database";
    std::vector<Reply> again = SendAll(writes);
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(again[i].status, writes[i].ok_status) << writes[i].name << ": " << again[i].body;
    }
  }

  // The writes fail with their messages, change nothing, and go through afterwards.
  void ExpectFailuresThenRecovery(const std::vector<Reply>& failed, const std::string& before,
                                  const std::function<void()>& restore) {
    const std::vector<Write> writes = Writes();
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(failed[i].status, 500) << writes[i].name << ": " << failed[i].body;
      EXPECT_EQ(ErrorText(failed[i].body), writes[i].failure) << writes[i].name;
    }
    EXPECT_TRUE(StoredFiles().empty()) << "the upload left its stored file behind";
    restore();
    EXPECT_EQ(Snapshot(), before) << "a failed write changed the database";
    std::vector<Reply> again = SendAll(writes);
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(again[i].status, writes[i].ok_status) << writes[i].name << ": " << again[i].body;
    }
    EXPECT_EQ(StoredFiles().size(), 1u);
  }

  // Another process holds the write lock (`begin` is its BEGIN statement) past the busy wait.
  void LockedOutRound(const char* begin) {
    WarmWorkers();
    const std::string before = Snapshot();
    SqliteLock lock(work_dir() / "tarnwell.db", begin);
    ASSERT_TRUE(lock.ok()) << lock.output();
    // Readers still get in: the lock only keeps writers out.
    Reply read = Call(wide_->port(), "GET",
                      "/api/v1/projects/" + std::to_string(project_.ID) + "/tasks", "", {auth_});
    EXPECT_EQ(read.status, 200) << read.body;

    std::vector<Reply> failed;
    std::string store_log;
    {
      CaptureFd out(1);
      failed = SendAll(Writes());
      store_log = out.Text();
    }
    // They failed on the lock, after the wait, and the store's log says so.
    EXPECT_NE(store_log.find("database is locked"), std::string::npos) << store_log;
    ExpectFailuresThenRecovery(failed, before, [&] { lock.Release(); });
  }

  models::User owner_, other_;
  models::Project project_;
  models::Task task_, doomed_;
  std::string auth_;
  std::unique_ptr<web::Server> wide_;
  bool read_only_ = false;
};

TEST_F(DatabaseFaultTest, WritersLockedOutPastTheBusyWaitGetTheirFailures) {
  LockedOutRound("BEGIN IMMEDIATE");
}

TEST_F(DatabaseFaultTest, ExclusiveLockRefusesEveryRequestThatReadsAndWritesNothing) {
  WarmWorkers();
  const std::string before = Snapshot();
  SqliteLock lock(work_dir() / "tarnwell.db", "BEGIN EXCLUSIVE");
  ASSERT_TRUE(lock.ok()) << lock.output();
  // Even the guard cannot read the user: the store's failure is answered as such (not as an
  // unknown user, which would make a client drop a valid token), and nothing gets further.
  std::vector<Reply> failed = SendAll(Writes());
  const std::vector<Write> writes = Writes();
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(failed[i].status, 503) << writes[i].name << ": " << failed[i].body;
    EXPECT_EQ(ErrorText(failed[i].body), "Service temporarily unavailable") << writes[i].name;
    EXPECT_NE(failed[i].head.find("\r\nRetry-After: 1\r\n"), std::string::npos)
        << writes[i].name << ": " << failed[i].head;
  }
  EXPECT_EQ(Call(wide_->port(), "GET", "/health").status, 200);
  EXPECT_TRUE(StoredFiles().empty());
  lock.Release();
  EXPECT_EQ(Snapshot(), before);
  std::vector<Reply> again = SendAll(writes);
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(again[i].status, writes[i].ok_status) << writes[i].name << ": " << again[i].body;
  }
}

// A table that cannot be read (renamed away by another process, as a broken or half-migrated
// file would have it) behind each lookup that answers "not found": the failure is answered
// 503 with Retry-After, and once the table is back the same routes tell a missing row as
// before.
TEST_F(DatabaseFaultTest, AStoreFailureInALookupIsNotTakenForAMissingRow) {
  const std::string p = "/api/v1/projects/" + std::to_string(project_.ID);
  const std::string login = R"({"email":"owner@example.com","password":"wrong password"})";
  struct Case {
    std::string table;
    std::string method, path, body;
    long missing_status;
    std::string missing_path, missing_error;
  };
  const std::vector<Case> cases = {
      {"users", "GET", "/api/v1/auth/profile", "", 401, "", "User not found"},
      {"users", "POST", "/api/v1/auth/login", login, 401, "", "Invalid email or password"},
      {"projects", "GET", p, "", 404, "/api/v1/projects/999999", "Project not found"},
      {"tasks", "GET", p + "/tasks/" + std::to_string(task_.ID), "", 404, p + "/tasks/999999",
       "Task not found"},
      {"file_uploads", "GET", p + "/files/1", "", 404, p + "/files/1", "File not found"},
  };
  const fs::path db = work_dir() / "tarnwell.db";
  models::User gone;
  gone.ID = 999999;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path + " without " + k.table);
    const bool anonymous = k.path == "/api/v1/auth/login";
    // The profile case stands for the guard: a token of a user that is gone.
    const std::string token = k.table == "users" && k.path == "/api/v1/auth/profile"
                                  ? BearerFor(gone, settings_.signing_key)
                                  : auth_;
    std::vector<std::string> headers;
    if (!anonymous) headers.push_back(token);
    ASSERT_TRUE(Sqlite(db, "ALTER TABLE " + k.table + " RENAME TO " + k.table + "_away;"));
    Reply failed = Call(wide_->port(), k.method, k.path, k.body, headers, 60000);
    ASSERT_TRUE(Sqlite(db, "ALTER TABLE " + k.table + "_away RENAME TO " + k.table + ";"));
    EXPECT_EQ(failed.status, 503) << failed.body;
    EXPECT_EQ(ErrorText(failed.body), "Service temporarily unavailable");
    EXPECT_NE(failed.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << failed.head;

    Reply missing = Call(wide_->port(), k.method, k.missing_path.empty() ? k.path : k.missing_path,
                         k.body, headers, 60000);
    EXPECT_EQ(missing.status, k.missing_status) << missing.body;
    EXPECT_EQ(ErrorText(missing.body), k.missing_error);
    EXPECT_EQ(missing.head.find("Retry-After"), std::string::npos);
  }
}

// A read-only bind mount over the working directory: the database file and the directory
// its journal goes in can no longer be written.
TEST_F(DatabaseFaultTest, ReadOnlyDatabaseFailsWritesAndRecoversWhenWritable) {
  WarmWorkers();
  ReadOnlyRound();
}

// A worker that opens its connection while the file is read-only gets a read-only
// connection (SQLite falls back to one); once the file is writable again its writes must
// succeed, not keep failing with "attempt to write a readonly database".
TEST_F(DatabaseFaultTest, ConnectionOpenedWhileReadOnlyWritesOnceWritable) { ReadOnlyRound(); }

// The write-ahead log, the default: readers never wait for a writer.
class WalDatabaseFaultTest : public DatabaseFaultTest {
 protected:
  WalDatabaseFaultTest() { database_options_.journal = models::Journal::kWal; }
};

TEST_F(WalDatabaseFaultTest, WritersLockedOutPastTheBusyWaitGetTheirFailures) {
  LockedOutRound("BEGIN IMMEDIATE");
}

// Under the log an exclusive transaction of another process only keeps writers out: the
// guards still read, and the writes fail with their own messages.
TEST_F(WalDatabaseFaultTest, ExclusiveLockOfAnotherProcessKeepsOnlyWritersOut) {
  LockedOutRound("BEGIN EXCLUSIVE");
}

// (A read-only bind mount does not stop a warm server's writes under the log: the log file
// it writes to is already open, and the mount only refuses files opened afterwards.)
TEST_F(WalDatabaseFaultTest, ConnectionOpenedWhileReadOnlyWritesOnceWritable) { ReadOnlyRound(); }

}  // namespace
}  // namespace tarnwell::testing::faults
