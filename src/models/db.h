// The handle of the data store: the pool of driver connections behind it, the runner of
// single statements with the store's log, and the writers' turn. Internal to src/models.
#pragma once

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
#include "models/driver.h"
#include "models/store.h"

namespace tarnwell::models {

// The handle: a pool of connections to one database, one per thread that uses it.
class Database {
 public:
  // `target`: the SQLite file's path, or the PostgreSQL URL.
  Database(Backend backend, std::string target, uint64_t generation)
      : backend_(backend), target_(std::move(target)), generation_(generation) {}

  uint64_t generation() const { return generation_; }
  Backend backend() const { return backend_; }
  const std::string& path() const { return target_; }
  // A connection for the calling thread: an idle one or a new one.
  Connection* Acquire(std::string& error);
  // Closes a connection that must not be used again.
  void Discard(Connection* conn);
  // Hands back a connection whose thread ends.
  void Release(Connection* conn);
  // Adopts an already open connection (the one InitDB checked and migrated with).
  Connection* Adopt(std::unique_ptr<Connection> conn);

 private:
  Backend backend_;
  std::string target_;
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

  // Columns of the current row, 0-based.
  bool IsNull(int column) const { return cursor_->IsNull(column); }
  int64_t Int(int column) const { return cursor_->Int(column); }
  std::string_view Text(int column) const { return cursor_->Text(column); }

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

  std::string_view sql_;
  std::source_location loc_;
  Cursor* cursor_ = nullptr;
  std::chrono::steady_clock::time_point start_;
  std::string error_;
  std::vector<int> secret_params_;
  int64_t rows_ = 0;
  bool stepped_ = false;
  bool finished_ = false;
};

// How long a statement waits for a lock held elsewhere before it fails.
inline constexpr auto kBusyTimeout = std::chrono::milliseconds(5000);

// On SQLite the writers of this process take turns here, in the order the lock hands out, instead
// of racing for SQLite's file lock with sleeps: under load that race lets an unlucky writer lose
// every round until its busy wait runs out. Waiting here counts towards the same 5000 ms: the
// write's busy wait gets what is left.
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
  bool held_ = false;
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
// The end of the calling thread's write turn while it holds one (the busy wait ends there).
std::optional<std::chrono::steady_clock::time_point> WriteTurnDeadline();
// Counts a lock wait begun (for the metrics).
void CountBusyWait();

// Runs a statement without result rows (migration, writes).
Status Exec(Connection& conn, std::string_view sql, const Values& values,
            const std::source_location& loc);

// Brings the schema of the open database into line with the records (migrate.cpp for
// SQLite, pg_migrate.cpp for PostgreSQL).
Status Migrate(Connection& conn);
Status MigratePostgres(Connection& conn);

// Analyzes the tables whose planner statistics are missing or out of date (statistics.cpp).
Status RefreshStatistics(Connection& conn);

}  // namespace tarnwell::models
