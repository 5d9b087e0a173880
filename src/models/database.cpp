#include "models/database.h"

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>

#include "base/logger.h"
#include "models/maintenance.h"
#include "models/sqlite_db.h"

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
// The end of the current write's wait, set while the thread holds its write turn.
thread_local std::optional<std::chrono::steady_clock::time_point> t_write_deadline;

// Waits for a lock held by another connection in short steps: locks are mostly held for
// well under a millisecond, and SQLite's own schedule sleeps up to 100 ms at a time.
int BusyWait(void*, int count) {
  thread_local std::chrono::steady_clock::time_point episode_start;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    episode_start = now;
    g_busy_waits.fetch_add(1, std::memory_order_relaxed);
  }
  const auto deadline = t_write_deadline ? *t_write_deadline : episode_start + kBusyTimeout;
  if (now >= deadline) return 0;
  std::this_thread::sleep_for(count < 20 ? std::chrono::microseconds(100)
                                         : std::chrono::microseconds(1000));
  return 1;
}

// Statistics are checked this often while the database is open; a check that finds them
// current reads a few rows per table.
constexpr auto kStatisticsInterval = std::chrono::minutes(5);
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

// Called by SQLite after each commit in WAL mode with the pages in the log.
int AfterCommit(void*, sqlite3* db, const char* schema, int pages) {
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
    auto next_statistics = std::chrono::steady_clock::now() + kStatisticsInterval;
    // The connection is opened now, with the process's others, not amid the first load.
    std::string error;
    ThreadConnection(error);
    std::unique_lock<std::mutex> lock(g_maintenance_mu);
    while (true) {
      g_maintenance_cv.wait_until(lock, next_statistics,
                                  [this] { return stop_ || g_checkpoint_wanted; });
      if (stop_) return;
      const bool checkpoint = g_checkpoint_wanted;
      g_checkpoint_wanted = false;
      const bool statistics = std::chrono::steady_clock::now() >= next_statistics;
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
    if (sqlite3_wal_checkpoint_v2(conn.db(), "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
        SQLITE_OK) {
      return;
    }
    WriteTurn turn;
    if (turn.acquired()) {
      sqlite3_wal_checkpoint_v2(conn.db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
  }

  bool stop_ = false;  // guarded by g_maintenance_mu
  std::thread thread_;
};
std::unique_ptr<Maintenance> g_maintenance;

// SQLite's memory statistics put one process-wide mutex around every allocation, which the
// workers then queue on; nothing here reads those statistics. Set once, before SQLite
// initializes itself on the first open.
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// Sets the file's journal mode. A file that cannot be written keeps its mode (reads still
// work); any other refusal ends start-up, so the mode named in the setting is the one used.
void SetJournal(Connection& conn, Journal journal) {
  const std::string wanted = journal == Journal::kWal ? "wal" : "delete";
  Statement st(conn, "PRAGMA journal_mode = " + wanted, std::source_location::current());
  std::string mode;
  if (st.Step()) {
    const unsigned char* text = sqlite3_column_text(st.get(), 0);
    if (text != nullptr) mode = reinterpret_cast<const char*>(text);
  }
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

Connection::~Connection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::Prepare(std::string_view sql, std::string& error) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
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
  cache_.emplace(std::string(sql), stmt);
  return stmt;
}

std::unique_ptr<Connection> Connection::Open(const std::string& path, std::string& error) {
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
  auto conn = std::make_unique<Connection>(db);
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
  auto conn = Connection::Open(path_, error);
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
  if (current && !t_slot.conn->read_only()) return t_slot.conn;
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
    // be written again, it is replaced, so the thread's writes do not keep failing.
    if (access(db->path().c_str(), W_OK) != 0) return t_slot.conn;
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
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  acquired_ = g_write_turn.try_lock_until(deadline);
  if (acquired_) t_write_deadline = deadline;
}

WriteTurn::~WriteTurn() {
  if (!acquired_) return;
  t_write_deadline.reset();
  g_write_turn.unlock();
}

BusyDeadline::BusyDeadline(std::chrono::steady_clock::time_point deadline)
    : saved_(t_write_deadline) {
  if (!t_write_deadline || deadline < *t_write_deadline) t_write_deadline = deadline;
}

BusyDeadline::~BusyDeadline() { t_write_deadline = saved_; }

// ---- statements and the store log ----

Statement::Statement(Connection& conn, std::string_view sql, const std::source_location& loc)
    : conn_(conn), sql_(sql), loc_(loc), start_(std::chrono::steady_clock::now()) {
  std::string error;
  stmt_ = conn.Prepare(sql, error);
  if (stmt_ == nullptr) error_ = error.empty() ? "prepare failed" : error;
}

Statement::~Statement() {
  if (stmt_ != nullptr && !finished_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::Fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void Statement::BindText(int index, std::string_view text, bool secret) {
  if (stmt_ == nullptr) return;
  // The bound text outlives the execution (the caller's value or record), and bindings are
  // cleared in Finish, so SQLite need not copy it.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) !=
      SQLITE_OK) {
    Fail(sqlite3_errmsg(conn_.db()));
  }
  if (secret) secret_params_.push_back(index);
}

void Statement::BindInt(int index, int64_t value) {
  if (stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    Fail(sqlite3_errmsg(conn_.db()));
  }
}

void Statement::BindNull(int index) {
  if (stmt_ != nullptr && sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    Fail(sqlite3_errmsg(conn_.db()));
  }
}

void Statement::Bind(int index, const Value& value) {
  if (stmt_ == nullptr) return;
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
          } else if (sqlite3_bind_double(stmt_, index, static_cast<double>(v)) != SQLITE_OK) {
            Fail(sqlite3_errmsg(conn_.db()));
          }
        } else {
          BindText(index, v);
        }
      },
      value);
}

void Statement::BindAll(const Values& values, int first) {
  if (stmt_ == nullptr) return;
  const int expected = sqlite3_bind_parameter_count(stmt_) - (first - 1);
  if (expected != static_cast<int>(values.size())) {
    Fail("sql: expected " + std::to_string(expected) + " arguments, got " +
         std::to_string(values.size()));
    return;
  }
  for (size_t i = 0; i < values.size(); ++i) Bind(first + static_cast<int>(i), values[i]);
}

bool Statement::Step() {
  if (stmt_ == nullptr || failed() || finished_) return false;
  if (!stepped_) {
    stepped_ = true;
    g_statements.fetch_add(1, std::memory_order_relaxed);
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    ++rows_;
    return true;
  }
  if (rc != SQLITE_DONE) Fail(sqlite3_errmsg(conn_.db()));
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
  if (stmt_ != nullptr && stepped_) {
    int64_t count = sqlite3_column_count(stmt_) > 0 ? rows_ : sqlite3_changes64(conn_.db());
    if (failed()) count = 0;
    rows = std::to_string(count);
    if (!failed() && not_found_when_empty && count == 0) {
      error_ = "record not found";
      not_found = true;
    }
  }
  if (stmt_ != nullptr) sqlite3_reset(stmt_);

  Status status = Status::Ok();
  if (not_found) {
    status = Status::NotFound();
  } else if (failed()) {
    status = Status::Error(error_);
  }
  if (failed() || elapsed > kSlowThreshold) Log(error_, ms, rows);
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
  return status;
}

void Statement::Log(const std::string& error, double ms, const std::string& rows) {
  std::string sql;
  if (stmt_ != nullptr) {
    // A hash never reaches a log: secret values are rebound as *** before expanding.
    for (int index : secret_params_) {
      sqlite3_bind_text(stmt_, index, "***", 3, SQLITE_STATIC);
    }
    if (char* expanded = sqlite3_expanded_sql(stmt_)) {
      sql = expanded;
      sqlite3_free(expanded);
    }
  }
  if (sql.empty()) sql = std::string(sql_);
  char elapsed[48];
  std::snprintf(elapsed, sizeof elapsed, "[%.3fms] ", ms);
  const std::string where = std::string(loc_.file_name()) + ":" + std::to_string(loc_.line());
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
  CloseDB();
  std::string error;
  const std::string path = CurrentDirectoryFile();
  auto conn = Connection::Open(path, error);
  if (!conn) LogFatal("Failed to connect to database:" + error);
  {
    Statement check(*conn, "SELECT sqlite_version()", std::source_location::current());
    check.Run();
    Status status = check.Finish();
    if (!status.ok()) LogFatal("Failed to connect to database:" + status.message());
  }
  Connection* first = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_db = std::make_shared<Database>(path, ++g_last_generation);
    first = g_db->Adopt(std::move(conn));
    g_generation.store(g_db->generation(), std::memory_order_release);
  }
  t_slot.generation = g_db->generation();
  t_slot.conn = first;
  SetJournal(*first, options.journal);
  Status migrated = Migrate(*first);
  if (!migrated.ok()) LogFatal("Failed to migrate database:" + migrated.message());
  // Not fatal: without statistics the reads are slower, not wrong.
  if (!first->read_only()) {
    Status analyzed = RefreshStatistics(*first);
    if (!analyzed.ok()) LogLine("Failed to refresh the planner statistics:" + analyzed.message());
  }
  g_maintenance = std::make_unique<Maintenance>();
  LogLine("Database connected and migrated successfully");
}

void CloseDB() {
  // First, while its connection can still be handed back.
  g_maintenance.reset();
  {
    // Writes the write-ahead log (when the journal is one) back into the file, so the file
    // alone is complete once the last connection closes; a no-op in a rollback journal.
    std::string error;
    if (g_generation.load(std::memory_order_acquire) != 0) {
      if (Connection* conn = ThreadConnection(error)) {
        sqlite3_exec(conn->db(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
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
