#include "models/maintenance.h"

#include <sqlite3.h>

#include <source_location>

#include "models/db.h"

namespace tarnwell::models {

namespace {

constexpr int kBackupPagesPerStep = 1024;

// A handle of its own for tools that work on a file, closed on every way out.
struct RawHandle {
  sqlite3* db = nullptr;
  ~RawHandle() { sqlite3_close_v2(db); }
  std::string Error() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }
};

bool OpenFile(RawHandle& h, const std::string& path, int flags, std::string& error) {
  if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK) {
    error = h.Error();
    return false;
  }
  sqlite3_busy_timeout(h.db, static_cast<int>(kBusyTimeout.count()));
  return true;
}

}  // namespace

Status Ping(std::chrono::milliseconds budget) {
  auto deadline = std::chrono::steady_clock::now() + budget;
  BusyDeadline bound(deadline);
  std::string error;
  Connection* conn = ThreadConnection(error);
  if (conn == nullptr) return Status::Error(error);
  conn->SetDeadline(&deadline);
  Statement st(*conn, "SELECT id FROM users LIMIT 1", std::source_location::current());
  st.Run();
  Status status = st.Finish();
  conn->SetDeadline(nullptr);
  if (!status.ok() && std::chrono::steady_clock::now() > deadline) {
    return Status::Error("no answer within " + std::to_string(budget.count()) + " ms (" +
                         status.message() + ")");
  }
  return status;
}

Status BackupDatabaseFile(const std::string& source, const std::string& dest,
                          const std::function<void(uint64_t, uint64_t)>& progress) {
  std::string error;
  RawHandle from;
  RawHandle to;
  if (!OpenFile(from, source, SQLITE_OPEN_READONLY, error)) return Status::Error(error);
  if (!OpenFile(to, dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE,
                error)) {
    return Status::Error(error);
  }
  // One read transaction over the whole copy: the steps then copy one snapshot, and
  // writers (in WAL) go on meanwhile instead of restarting the copy.
  if (sqlite3_exec(from.db, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    return Status::Error(from.Error());
  }
  sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
  if (backup == nullptr) return Status::Error(to.Error());
  const uint64_t page_size = [&] {
    sqlite3_stmt* st = nullptr;
    uint64_t size = 4096;
    if (sqlite3_prepare_v2(from.db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      size = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
    return size;
  }();
  int rc;
  do {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
    const auto total = static_cast<uint64_t>(sqlite3_backup_pagecount(backup));
    const auto left = static_cast<uint64_t>(sqlite3_backup_remaining(backup));
    if (progress) progress((total - left) * page_size, total * page_size);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(backup);
  sqlite3_exec(from.db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_DONE) return Status::Error(sqlite3_errstr(rc));
  // The copy is a database of its own: a plain rollback journal, nothing left to replay.
  if (sqlite3_exec(to.db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Error(to.Error());
  }
  return Status::Ok();
}

Status IntegrityCheck(const std::string& path, std::vector<std::string>& problems) {
  std::string error;
  RawHandle h;
  if (!OpenFile(h, path, SQLITE_OPEN_READONLY, error)) return Status::Error(error);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h.db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    return Status::Error(h.Error());
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::string line = text != nullptr ? text : "";
    if (line != "ok") problems.push_back(std::move(line));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return Status::Error(h.Error());
  if (!problems.empty()) return Status::Error("integrity check failed");
  return Status::Ok();
}

}  // namespace tarnwell::models
