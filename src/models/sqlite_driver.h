// What the SQLite-only parts of the store (the write-ahead log's checkpoints) need of the
// SQLite driver beneath the driver interface. Internal to src/models.
#pragma once

#include <sqlite3.h>

#include "models/driver.h"

namespace tarnwell::models {

// The handle of a connection that OpenSqlite opened.
sqlite3* SqliteHandle(Connection& conn);

// Called by SQLite after each commit in WAL mode with the pages in the log (database.cpp).
int AfterCommit(void*, sqlite3* db, const char* schema, int pages);

}  // namespace tarnwell::models
