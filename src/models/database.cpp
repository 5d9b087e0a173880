#include "models/database.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "base/logger.h"
#include "json/log_line.h"
#include "models/db.h"
#include "models/maintenance.h"
#include "models/sqlite_driver.h"

namespace tarnwell::models {

namespace {

constexpr char kDatabaseFile[] = "tarnwell.db";
constexpr auto kSlowThreshold = std::chrono::milliseconds(200);

std::atomic<uint64_t> g_statements{0};
// For the metrics: time from preparing to finishing statements, and lock waits begun.
std::atomic<uint64_t> g_statement_ns{0};
std::atomic<uint64_t> g_busy_waits{0};

// The process-wide handle. g_generation is the generation of the open handle (0 while
// closed), so that a thread's connection of an earlier handle is never used again.
std::mutex g_mu;
std::shared_ptr<Database> g_db;
std::atomic<uint64_t> g_generation{0};
uint64_t g_last_generation = 0;

struct ThreadSlot {
  uint64_t generation = 0;
  Connection* conn = nullptr;
  // A thread that ends hands its connection back, so that a later thread can use it.
  ~ThreadSlot() {
    if (conn == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_db && g_db->generation() == generation) g_db->Release(conn);
  }
};
thread_local ThreadSlot t_slot;

std::timed_mutex g_write_turn;
std::atomic<bool> g_write_turns{true};
// The end of the current write's wait, set while the thread holds its write turn.
thread_local std::optional<std::chrono::steady_clock::time_point> t_write_deadline;

// Statistics are checked this often while the database is open; a check that finds them
// current reads a few rows per table.
constexpr auto kStatisticsInterval = std::chrono::minutes(5);
// and this soon after writes, so that tables filled quickly (an import, a team's first hour)
// are read through their foreign-key indexes within seconds rather than minutes.
constexpr auto kStatisticsAfterWrites = std::chrono::seconds(10);
// Set by every commit in WAL mode; the maintenance thread clears it when it checks.
std::atomic<bool> g_written{false};
// The log is copied back into the file (a checkpoint, with its syncs) once it holds this many
// pages, by the maintenance thread, so that no request waits for the disk. SQLite's own
// automatic checkpoint runs in the commit that crosses its mark and holds that request, and
// every writer queued behind it, for as long as the syncs take.
constexpr int kCheckpointPages = 1000;
// Should the maintenance thread fall behind, the committing connection checkpoints itself
// past this many pages (40 MiB of log at 4 KiB a page), as SQLite would.
constexpr int kInlineCheckpointPages = 10 * kCheckpointPages;

// Wakes the maintenance thread; static so that a commit can ask whether or not the thread
// is running.
std::mutex g_maintenance_mu;
std::condition_variable g_maintenance_cv;
bool g_checkpoint_wanted = false;

}  // namespace

// Called by SQLite after each commit in WAL mode with the pages in the log.
int AfterCommit(void*, sqlite3* db, const char* schema, int pages) {
  // Read first: a store on every commit would bounce the line between the writers' cores.
  if (!g_written.load(std::memory_order_relaxed)) g_written.store(true, std::memory_order_relaxed);
  if (pages >= kInlineCheckpointPages) {
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= kCheckpointPages) {
    {
      std::lock_guard<std::mutex> lock(g_maintenance_mu);
      g_checkpoint_wanted = true;
    }
    g_maintenance_cv.notify_one();
  }
  return SQLITE_OK;
}

namespace {

// The thread that checkpoints the log when asked and keeps the planner's statistics current,
// with its own connection.
class Maintenance {
 public:
  Maintenance() : thread_([this] { Run(); }) {}
  ~Maintenance() {
    {
      std::lock_guard<std::mutex> lock(g_maintenance_mu);
      stop_ = true;
    }
    g_maintenance_cv.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    auto checked = std::chrono::steady_clock::now();
    auto next_statistics = checked + kStatisticsInterval;
    // The connection is opened now, with the process's others, not amid the first load.
    std::string error;
    ThreadConnection(error);
    std::unique_lock<std::mutex> lock(g_maintenance_mu);
    while (true) {
      const auto soon = std::min(next_statistics, checked + kStatisticsAfterWrites);
      g_maintenance_cv.wait_until(lock, soon, [this] { return stop_ || g_checkpoint_wanted; });
      if (stop_) return;
      const bool checkpoint = g_checkpoint_wanted;
      g_checkpoint_wanted = false;
      const auto now = std::chrono::steady_clock::now();
      bool statistics = now >= next_statistics;
      if (now >= checked + kStatisticsAfterWrites) {
        checked = now;
        statistics = statistics || g_written.load(std::memory_order_relaxed);
      }
      if (statistics) g_written.store(false, std::memory_order_relaxed);
      lock.unlock();
      Connection* conn = ThreadConnection(error);
      if (conn != nullptr && !conn->read_only()) {
        if (checkpoint) Checkpoint(*conn);
        if (statistics) {
          Status s = RefreshStatistics(*conn);
          if (!s.ok()) LogLine("Failed to refresh the planner statistics:" + s.message());
        }
      }
      if (statistics) next_statistics = std::chrono::steady_clock::now() + kStatisticsInterval;
      lock.lock();
    }
  }

  // Two passive checkpoints (each copies what no reader still needs and waits for nobody).
  // The first, beside the writers, copies the bulk and syncs. Writers append meanwhile, and
  // the log only starts again from its beginning once a writer finds it copied in full; so
  // the second takes the writers' turn and copies the few pages added since.
  static void Checkpoint(Connection& conn) {
    int log = 0, copied = 0;
    if (sqlite3_wal_checkpoint_v2(SqliteHandle(conn), "main", SQLITE_CHECKPOINT_PASSIVE, &log,
                                  &copied) != SQLITE_OK) {
      return;
    }
    WriteTurn turn;
    if (turn.acquired()) {
      sqlite3_wal_checkpoint_v2(SqliteHandle(conn), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
    }
  }

  bool stop_ = false;  // guarded by g_maintenance_mu
  std::thread thread_;
};
std::unique_ptr<Maintenance> g_maintenance;

// Sets the file's journal mode. A file that cannot be written keeps its mode (reads still
// work); any other refusal ends start-up, so the mode named in the setting is the one used.
void SetJournal(Connection& conn, Journal journal) {
  const std::string wanted = journal == Journal::kWal ? "wal" : "delete";
  Statement st(conn, "PRAGMA journal_mode = " + wanted, std::source_location::current());
  std::string mode;
  if (st.Step()) mode = st.Text(0);
  Status status = st.Finish();
  if (status.ok() && mode == wanted) return;
  if (conn.read_only()) {
    LogLine("Database is read-only: its journal mode stays " + (mode.empty() ? "as it is" : mode));
    return;
  }
  LogFatal("Failed to set the journal mode to " + wanted + ":" +
           (status.ok() ? "the file stays in mode " + mode : status.message()));
}

std::string CurrentDirectoryFile() {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return kDatabaseFile;
  std::string path = buf;
  if (path.empty() || path.back() != '/') path += '/';
  return path + kDatabaseFile;
}

}  // namespace

Connection* Database::Acquire(std::string& error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Connection* conn = idle_.back();
      idle_.pop_back();
      return conn;
    }
  }
  // Opened without the lock: opening may wait on the file, and other threads must not wait
  // behind it.
  auto conn =
      backend_ == Backend::kPostgres ? OpenPostgres(target_, error) : OpenSqlite(target_, error);
  if (!conn) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  all_.push_back(std::move(conn));
  return all_.back().get();
}

void Database::Discard(Connection* conn) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = all_.begin(); it != all_.end(); ++it) {
    if (it->get() == conn) {
      all_.erase(it);
      return;
    }
  }
}

void Database::Release(Connection* conn) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(conn);
}

Connection* Database::Adopt(std::unique_ptr<Connection> conn) {
  std::lock_guard<std::mutex> lock(mu_);
  all_.push_back(std::move(conn));
  return all_.back().get();
}

Connection* ThreadConnection(std::string& error) {
  const uint64_t generation = g_generation.load(std::memory_order_acquire);
  const bool current = t_slot.conn != nullptr && t_slot.generation == generation;
  if (current && !t_slot.conn->read_only() && !t_slot.conn->broken()) return t_slot.conn;
  std::shared_ptr<Database> db;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    db = g_db;
  }
  if (!db) {
    error = "database is not open";
    return nullptr;
  }
  if (current) {
    // A connection opened while the file was read-only stays read-only: once the file can
    // be written again, it is replaced, so the thread's writes do not keep failing. A lost
    // server connection is replaced at once: the request that lost it has failed already.
    if (!t_slot.conn->broken() && access(db->path().c_str(), W_OK) != 0) return t_slot.conn;
    db->Discard(t_slot.conn);
    t_slot.conn = nullptr;
  }
  Connection* conn = db->Acquire(error);
  if (conn == nullptr) return nullptr;
  t_slot.generation = db->generation();
  t_slot.conn = conn;
  return conn;
}

WriteTurn::WriteTurn() {
  // PostgreSQL queues writers on its row locks itself, across every instance.
  if (!g_write_turns.load(std::memory_order_acquire)) {
    acquired_ = true;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  acquired_ = g_write_turn.try_lock_until(deadline);
  held_ = acquired_;
  if (acquired_) t_write_deadline = deadline;
}

WriteTurn::~WriteTurn() {
  if (!held_) return;
  t_write_deadline.reset();
  g_write_turn.unlock();
}

BusyDeadline::BusyDeadline(std::chrono::steady_clock::time_point deadline)
    : saved_(t_write_deadline) {
  if (!t_write_deadline || deadline < *t_write_deadline) t_write_deadline = deadline;
}

BusyDeadline::~BusyDeadline() { t_write_deadline = saved_; }

void CountBusyWait() { g_busy_waits.fetch_add(1, std::memory_order_relaxed); }

std::optional<std::chrono::steady_clock::time_point> WriteTurnDeadline() {
  return t_write_deadline;
}

// ---- statements and the store log ----

Statement::Statement(Connection& conn, std::string_view sql, const std::source_location& loc)
    : sql_(sql), loc_(loc), start_(std::chrono::steady_clock::now()) {
  std::string error;
  cursor_ = conn.Prepare(sql, error);
  if (cursor_ == nullptr) error_ = error.empty() ? "prepare failed" : error;
}

Statement::~Statement() {
  if (cursor_ != nullptr && !finished_) {
    cursor_->Reset();
    cursor_->ClearBindings();
  }
}

void Statement::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void Statement::BindText(int index, std::string_view text, bool secret) {
  if (cursor_ == nullptr) return;
  // The bound text outlives the execution (the caller's value or record), and bindings are
  // cleared in Finish, so the driver need not copy it.
  std::string error;
  if (!cursor_->BindText(index, text, error)) Fail(error);
  if (secret) secret_params_.push_back(index);
}

void Statement::BindInt(int index, int64_t value) {
  std::string error;
  if (cursor_ != nullptr && !cursor_->BindInt(index, value, error)) Fail(error);
}

void Statement::BindNull(int index) {
  std::string error;
  if (cursor_ != nullptr && !cursor_->BindNull(index, error)) Fail(error);
}

void Statement::Bind(int index, const Value& value) {
  if (cursor_ == nullptr) return;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          BindNull(index);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          BindInt(index, v);
        } else if constexpr (std::is_same_v<V, uint64_t>) {
          if (v <= static_cast<uint64_t>(INT64_MAX)) {
            BindInt(index, static_cast<int64_t>(v));
          } else {
            std::string error;
            if (!cursor_->BindReal(index, static_cast<double>(v), error)) Fail(error);
          }
        } else {
          BindText(index, v);
        }
      },
      value);
}

void Statement::BindAll(const Values& values, int first) {
  if (cursor_ == nullptr) return;
  const int expected = cursor_->ParamCount() - (first - 1);
  if (expected != static_cast<int>(values.size())) {
    Fail("sql: expected " + std::to_string(expected) + " arguments, got " +
         std::to_string(values.size()));
    return;
  }
  for (size_t i = 0; i < values.size(); ++i) Bind(first + static_cast<int>(i), values[i]);
}

bool Statement::Step() {
  if (cursor_ == nullptr || failed() || finished_) return false;
  if (!stepped_) {
    stepped_ = true;
    g_statements.fetch_add(1, std::memory_order_relaxed);
  }
  std::string error;
  switch (cursor_->Next(error)) {
    case Cursor::Step::kRow:
      ++rows_;
      return true;
    case Cursor::Step::kDone:
      return false;
    case Cursor::Step::kError:
      Fail(error);
      return false;
  }
  return false;
}

Status Statement::Finish(bool not_found_when_empty) {
  if (finished_) return failed() ? Status::Error(error_) : Status::Ok();
  finished_ = true;
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  g_statement_ns.fetch_add(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
      std::memory_order_relaxed);
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string rows = "-";
  bool not_found = false;
  if (cursor_ != nullptr && stepped_) {
    int64_t count = cursor_->ColumnCount() > 0 ? rows_ : cursor_->Changes();
    if (failed()) count = 0;
    rows = std::to_string(count);
    if (!failed() && not_found_when_empty && count == 0) {
      error_ = "record not found";
      not_found = true;
    }
  }
  if (cursor_ != nullptr) cursor_->Reset();

  Status status = Status::Ok();
  if (not_found) {
    status = Status::NotFound();
  } else if (failed()) {
    status = Status::Error(error_);
  }
  if (failed() || elapsed > kSlowThreshold) Log(error_, ms, rows);
  if (cursor_ != nullptr) cursor_->ClearBindings();
  return status;
}

void Statement::Log(const std::string& error, double ms, const std::string& rows) {
  std::string sql;
  if (cursor_ != nullptr) sql = cursor_->Expanded(secret_params_);
  if (sql.empty()) sql = std::string(sql_);
  char elapsed[48];
  std::snprintf(elapsed, sizeof elapsed, "[%.3fms] ", ms);
  const std::string where = std::string(loc_.file_name()) + ":" + std::to_string(loc_.line());
  if (JsonLogs()) {
    json::LogObject line(error.empty() ? "warn" : "error",
                         error.empty() ? "slow sql" : "sql error");
    line.Str("where", where);
    if (!error.empty()) line.Str("error", error);
    return WriteStdout(line.Num("ms", ms).Str("rows", rows).Str("sql", sql).Line());
  }
  std::string entry = "\r\n" + FormatLogTime(std::time(nullptr)) + " ";
  if (!error.empty()) {
    entry += "\x1b[31;1m" + where + " " + "\x1b[35;1m" + error + "\n" + "\x1b[0m" + "\x1b[33m" +
             elapsed + "\x1b[34;1m" + "[rows:" + rows + "]" + "\x1b[0m" + " " + sql + "\n";
  } else {
    entry += "\x1b[32m" + where + " " + "\x1b[33m" + "SLOW SQL >= 200ms" + "\n" + "\x1b[0m" +
             "\x1b[31;1m" + elapsed + "\x1b[33m" + "[rows:" + rows + "]" + "\x1b[35m" + " " + sql +
             "\x1b[0m" + "\n";
  }
  WriteStdout(entry);
}

Status Exec(Connection& conn, std::string_view sql, const Values& values,
            const std::source_location& loc) {
  Statement st(conn, sql, loc);
  st.BindAll(values);
  st.Run();
  return st.Finish();
}

uint64_t StatementCount() { return g_statements.load(std::memory_order_relaxed); }

StoreStats GetStoreStats() {
  StoreStats s;
  s.statements = g_statements.load(std::memory_order_relaxed);
  s.statement_seconds = static_cast<double>(g_statement_ns.load(std::memory_order_relaxed)) / 1e9;
  s.busy_waits = g_busy_waits.load(std::memory_order_relaxed);
  return s;
}

// ---- the handle's life ----

void InitDB(const DatabaseOptions& options) {
  const std::string& database_url = options.url;
  CloseDB();
  std::string error;
  const bool postgres = !database_url.empty();
  const Backend backend = postgres ? Backend::kPostgres : Backend::kSqlite;
  const std::string target = postgres ? database_url : CurrentDirectoryFile();
  auto conn = postgres ? OpenPostgres(target, error) : OpenSqlite(target, error);
  if (!conn) LogFatal("Failed to connect to database:" + error);
  {
    Statement check(*conn, postgres ? "SELECT version()" : "SELECT sqlite_version()",
                    std::source_location::current());
    check.Run();
    Status status = check.Finish();
    if (!status.ok()) LogFatal("Failed to connect to database:" + status.message());
  }
  Connection* first = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_db = std::make_shared<Database>(backend, target, ++g_last_generation);
    first = g_db->Adopt(std::move(conn));
    g_write_turns.store(!postgres, std::memory_order_release);
    g_generation.store(g_db->generation(), std::memory_order_release);
  }
  t_slot.generation = g_db->generation();
  t_slot.conn = first;
  if (!postgres) SetJournal(*first, options.journal);
  Status migrated = postgres ? MigratePostgres(*first) : Migrate(*first);
  if (!migrated.ok()) LogFatal("Failed to migrate database:" + migrated.message());
  // Not fatal: without statistics the reads are slower, not wrong. PostgreSQL's own
  // autovacuum keeps its statistics.
  if (!postgres) {
    if (!first->read_only()) {
      Status analyzed = RefreshStatistics(*first);
      if (!analyzed.ok()) {
        LogLine("Failed to refresh the planner statistics:" + analyzed.message());
      }
    }
    g_maintenance = std::make_unique<Maintenance>();
  }
  LogLine("Database connected and migrated successfully");
}

namespace {

Status AdminStatement(const std::string& server_url, const std::string& name,
                      const std::string& sql) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return Status::Error("invalid database name");
    }
  }
  if (name.empty()) return Status::Error("invalid database name");
  std::string error;
  auto conn = OpenPostgres(server_url, error);
  if (!conn) return Status::Error(std::move(error));
  return Exec(*conn, sql, {}, std::source_location::current());
}

}  // namespace

Status CreatePostgresDatabase(const std::string& server_url, const std::string& name) {
  return AdminStatement(server_url, name, "CREATE DATABASE " + QuoteIdentifier(name));
}

Status DropPostgresDatabase(const std::string& server_url, const std::string& name) {
  return AdminStatement(server_url, name,
                        "DROP DATABASE IF EXISTS " + QuoteIdentifier(name) + " WITH (FORCE)");
}

std::string PostgresDatabaseUrl(const std::string& server_url, const std::string& name) {
  // scheme://authority/dbname?options: the path is replaced, the rest kept.
  const size_t scheme = server_url.find("://");
  if (scheme == std::string::npos) return server_url;
  const size_t path = server_url.find('/', scheme + 3);
  const size_t query = server_url.find('?', scheme + 3);
  const std::string authority =
      server_url.substr(0, std::min(path, query == std::string::npos ? server_url.size() : query));
  const std::string options = query == std::string::npos ? "" : server_url.substr(query);
  return authority + "/" + name + options;
}

bool StoreIsShared() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_db && g_db->backend() == Backend::kPostgres;
}

void CloseDB() {
  // First, while its connection can still be handed back.
  g_maintenance.reset();
  {
    // Writes the write-ahead log (when the journal is one) back into the file, so the file
    // alone is complete once the last connection closes; a no-op in a rollback journal.
    std::string error;
    if (g_generation.load(std::memory_order_acquire) != 0) {
      Connection* conn = ThreadConnection(error);
      if (conn != nullptr && conn->backend() == Backend::kSqlite) {
        Statement st(*conn, "PRAGMA wal_checkpoint(TRUNCATE)", std::source_location::current());
        st.Run();
        // Best effort: when it fails, the log stays beside the file and the next open reads it.
        (void)st.Finish();
      }
    }
  }
  std::shared_ptr<Database> db;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_generation.store(0, std::memory_order_release);
    db = std::move(g_db);
  }
  // Destroying the handle finalizes every cached statement and closes every connection.
  db.reset();
}

Database& GetDB() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_db) LogFatal("GetDB called while the database is not open");
  return *g_db;
}

}  // namespace tarnwell::models
