// The SQLite driver: one connection to the database file per thread, its statements cached
// by SQL text.
#include "models/sqlite_driver.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "models/db.h"
#include "models/driver.h"

namespace tarnwell::models {

namespace {

// Waits for a lock held by another connection in short steps: locks are mostly held for
// well under a millisecond, and SQLite's own schedule sleeps up to 100 ms at a time.
int BusyWait(void*, int count) {
  thread_local std::chrono::steady_clock::time_point episode_start;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    episode_start = now;
    CountBusyWait();
  }
  const auto turn = WriteTurnDeadline();
  const auto deadline = turn ? *turn : episode_start + kBusyTimeout;
  if (now >= deadline) return 0;
  std::this_thread::sleep_for(count < 20 ? std::chrono::microseconds(100)
                                         : std::chrono::microseconds(1000));
  return 1;
}

// SQLite's memory statistics put one process-wide mutex around every allocation, which the
// workers then queue on; nothing here reads those statistics. Set once, before SQLite
// initializes itself on the first open.
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Ends a statement that runs past the deadline set on its connection.
int StopAfterDeadline(void* deadline) {
  return std::chrono::steady_clock::now() >
                 *static_cast<std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteCursor() override { sqlite3_finalize(stmt_); }

  int ParamCount() const override { return sqlite3_bind_parameter_count(stmt_); }
  bool BindText(int index, std::string_view text, std::string& error) override {
    // The bound text outlives the execution, so SQLite need not copy it.
    return Check(
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC),
        error);
  }
  bool BindInt(int index, int64_t value, std::string& error) override {
    return Check(sqlite3_bind_int64(stmt_, index, value), error);
  }
  bool BindReal(int index, double value, std::string& error) override {
    return Check(sqlite3_bind_double(stmt_, index, value), error);
  }
  bool BindNull(int index, std::string& error) override {
    return Check(sqlite3_bind_null(stmt_, index), error);
  }

  Step Next(std::string& error) override {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return Step::kRow;
    if (rc == SQLITE_DONE) return Step::kDone;
    error = sqlite3_errmsg(db_);
    return Step::kError;
  }
  int ColumnCount() const override { return sqlite3_column_count(stmt_); }
  bool IsNull(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }
  std::string_view Text(int column) const override {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
  }
  int64_t Changes() const override { return sqlite3_changes64(db_); }

  // An un-reset SELECT would keep its read lock.
  void Reset() override { sqlite3_reset(stmt_); }
  void ClearBindings() override { sqlite3_clear_bindings(stmt_); }
  std::string Expanded(const std::vector<int>& secret) override {
    // A hash never reaches a log: secret values are rebound as *** before expanding.
    for (int index : secret) sqlite3_bind_text(stmt_, index, "***", 3, SQLITE_STATIC);
    std::string sql;
    if (char* expanded = sqlite3_expanded_sql(stmt_)) {
      sql = expanded;
      sqlite3_free(expanded);
    }
    return sql;
  }

 private:
  bool Check(int rc, std::string& error) {
    if (rc == SQLITE_OK) return true;
    error = sqlite3_errmsg(db_);
    return false;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() override {
    cache_.clear();
    sqlite3_close_v2(db_);
  }

  Backend backend() const override { return Backend::kSqlite; }
  sqlite3* db() const { return db_; }
  bool read_only() const override { return sqlite3_db_readonly(db_, "main") == 1; }
  void SetDeadline(const std::chrono::steady_clock::time_point* deadline) override {
    if (deadline == nullptr) {
      sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    } else {
      sqlite3_progress_handler(db_, 1000, StopAfterDeadline,
                               const_cast<std::chrono::steady_clock::time_point*>(deadline));
    }
  }

  Cursor* Prepare(std::string_view sql, std::string& error) override {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second.get();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (stmt == nullptr) {
      error = "empty statement";
      return nullptr;
    }
    auto cursor = std::make_unique<SqliteCursor>(db_, stmt);
    Cursor* out = cursor.get();
    cache_.emplace(std::string(sql), std::move(cursor));
    return out;
  }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<SqliteCursor>, SqlHash, std::equal_to<>> cache_;
};

}  // namespace

sqlite3* SqliteHandle(Connection& conn) { return static_cast<SqliteConnection&>(conn).db(); }

// Opens `path` with the store's settings: read-write, created when missing, busy wait
// 5000 ms, synchronous NORMAL, foreign keys off.
std::unique_ptr<Connection> OpenSqlite(const std::string& path, std::string& error) {
  ConfigureSqlite();
  sqlite3* db = nullptr;
  // One connection per thread, so SQLite's own per-connection mutex is not needed.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return nullptr;
  }
  auto conn = std::make_unique<SqliteConnection>(db);
  // Text defaults are written double-quoted in the table definitions.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
  sqlite3_busy_handler(db, BusyWait, nullptr);
  sqlite3_wal_hook(db, AfterCommit, nullptr);
  for (const char* pragma : {"PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = OFF"}) {
    char* message = nullptr;
    if (sqlite3_exec(db, pragma, nullptr, nullptr, &message) != SQLITE_OK) {
      error = message != nullptr ? message : sqlite3_errmsg(db);
      sqlite3_free(message);
      return nullptr;
    }
  }
  return conn;
}

}  // namespace tarnwell::models
