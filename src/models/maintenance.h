// Store work for operations rather than for requests: the readiness probe, consistent
// copies, integrity checks, the list of stored files. The command-line tools and the health
// route use these, never the database library itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/store.h"

namespace tarnwell::models {

// The name of the database file in the data directory.
inline constexpr char kDatabaseFileName[] = "tarnwell.db";

// What the store has done since the process started, for the metrics.
struct StoreStats {
  uint64_t statements = 0;       // statements executed
  double statement_seconds = 0;  // their time, from preparing to finishing
  uint64_t busy_waits = 0;       // times a statement had to wait for a lock held elsewhere
};
StoreStats GetStoreStats();

// One read of the open store within `budget` (lock waits included). Ok, or what failed.
Status Ping(std::chrono::milliseconds budget);

// Copies the database file `source` (which a running server may be writing) into the new
// file `dest` as one consistent snapshot, with SQLite's online backup. `progress` is called
// now and then with the bytes copied and the total.
Status BackupDatabaseFile(const std::string& source, const std::string& dest,
                          const std::function<void(uint64_t done, uint64_t total)>& progress);

// PRAGMA integrity_check of the database file at `path`, opened read-only. Ok when the file
// checks out; else the error, with the problems it lists in `problems`.
Status IntegrityCheck(const std::string& path, std::vector<std::string>& problems);

}  // namespace tarnwell::models
