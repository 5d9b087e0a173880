// The life of the database in the process: open and migrate "tarnwell.db" in the working
// directory, hand out the shared handle, close it at the end.
#pragma once

#include "base/config.h"

namespace tarnwell::models {

// The pool of connections (one per thread, each with its own prepared-statement cache).
// Opaque outside the data store: use the operations of models/store.h.
class Database;

// The journal mode of the file (TARNWELL_DB_JOURNAL, see base/config.h).
using Journal = DatabaseJournal;

struct DatabaseOptions {
  Journal journal = Journal::kWal;
};

// Opens "tarnwell.db" in the current working directory, sets its journal mode, migrates the
// schema, brings the planner's statistics up to date and logs "Database connected and
// migrated successfully". Until CloseDB a maintenance thread checks the statistics every few
// minutes and checkpoints the write-ahead log, so that requests never do. On failure logs
// the fatal line and exits with status 1. May be called again after CloseDB (tests do, in
// fresh directories).
void InitDB(const DatabaseOptions& options = {});
// Closes every connection the handle opened.
void CloseDB();
// The handle; only valid between InitDB and CloseDB.
Database& GetDB();

}  // namespace tarnwell::models
