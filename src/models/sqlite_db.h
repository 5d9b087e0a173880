// The SQLite side of the data store: connections, the pool behind the handle, and the runner
// of single statements with the store's log. Internal to src/models.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/database.h"
#include "models/store.h"

namespace tarnwell::models {

// One SQLite connection with its cache of prepared statements (keyed by SQL text). Used by
// one thread at a time.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }
  // SQLite opened the file read-only (it falls back to that when it cannot write it).
  bool read_only() const { return sqlite3_db_readonly(db_, "main") == 1; }
  // The cached statement for `sql`, prepared on first use; nullptr with `error` on failure.
  sqlite3_stmt* Prepare(std::string_view sql, std::string& error);

  // Opens `path` with the store's settings: read-write, created when missing, busy wait
  // 5000 ms, synchronous NORMAL, foreign keys off.
  static std::unique_ptr<Connection> Open(const std::string& path, std::string& error);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>> cache_;
};

// The handle: a pool of connections to one file, one per thread that uses it.
class Database {
 public:
  Database(std::string path, uint64_t generation)
      : path_(std::move(path)), generation_(generation) {}

  uint64_t generation() const { return generation_; }
  const std::string& path() const { return path_; }
  // A connection for the calling thread: an idle one or a new one.
  Connection* Acquire(std::string& error);
  // Closes a connection that must not be used again.
  void Discard(Connection* conn);
  // Hands back a connection whose thread ends.
  void Release(Connection* conn);
  // Adopts an already open connection (the one InitDB checked and migrated with).
  Connection* Adopt(std::unique_ptr<Connection> conn);

 private:
  std::string path_;
  uint64_t generation_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> all_;  // closed with the handle
  std::vector<Connection*> idle_;
};

// The calling thread's connection of the open handle; nullptr with `error` when the
// database is not open or a connection cannot be opened.
Connection* ThreadConnection(std::string& error);

// One execution of one statement: bind, step, then Finish, which resets the statement at
// once (an un-reset SELECT would keep its read lock) and writes the store log entry for a
// failure or a slow statement.
class Statement {
 public:
  Statement(Connection& conn, std::string_view sql, const std::source_location& loc);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool failed() const { return !error_.empty(); }
  sqlite3_stmt* get() const { return stmt_; }

  // 1-based parameter index. A secret value is written as *** in the log.
  void BindText(int index, std::string_view text, bool secret = false);
  void BindInt(int index, int64_t value);
  void BindNull(int index);
  void Bind(int index, const Value& value);
  // Binds the caller's values from parameter `first` on; a count mismatch fails.
  void BindAll(const Values& values, int first = 1);

  // True while a row is ready; false when done or failed.
  bool Step();
  // Runs to the end (for writes).
  void Run() {
    while (Step()) {
    }
  }
  // Ends the execution. `not_found` makes a statement that returned no row (or changed no
  // row) fail with "record not found".
  Status Finish(bool not_found_when_empty = false);

 private:
  void Fail(std::string message);
  void Log(const std::string& error, double ms, const std::string& rows);

  Connection& conn_;
  std::string_view sql_;
  std::source_location loc_;
  sqlite3_stmt* stmt_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::string error_;
  std::vector<int> secret_params_;
  int64_t rows_ = 0;
  bool stepped_ = false;
  bool finished_ = false;
};

// How long a statement waits for a lock held elsewhere before it fails.
inline constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// The writers of this process take turns here, in the order the lock hands out, instead of
// racing for SQLite's file lock with sleeps: under load that race lets an unlucky writer
// lose every round until its busy wait runs out. Waiting here counts towards the same
// 5000 ms: the write's busy wait gets what is left.
class WriteTurn {
 public:
  WriteTurn();
  ~WriteTurn();
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  // False when the turn did not come within the busy timeout ("database is locked").
  bool acquired() const { return acquired_; }

 private:
  bool acquired_ = false;
};

// Bounds every busy wait of the calling thread by `deadline` while it lives (a readiness
// probe must answer within its budget, not after the 5000 ms wait).
class BusyDeadline {
 public:
  explicit BusyDeadline(std::chrono::steady_clock::time_point deadline);
  ~BusyDeadline();
  BusyDeadline(const BusyDeadline&) = delete;
  BusyDeadline& operator=(const BusyDeadline&) = delete;

 private:
  std::optional<std::chrono::steady_clock::time_point> saved_;
};

// Runs a statement without result rows (migration, writes).
Status Exec(Connection& conn, std::string_view sql, const Values& values,
            const std::source_location& loc);

// Brings the schema of the open file into line with the records (see migrate.cpp).
Status Migrate(Connection& conn);

// Analyzes the tables whose planner statistics are missing or out of date (statistics.cpp).
Status RefreshStatistics(Connection& conn);

}  // namespace tarnwell::models
