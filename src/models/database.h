// The life of the database in the process: open and migrate "tarnwell.db" in the working
// directory, or the PostgreSQL database of TARNWELL_DATABASE_URL; hand out the shared
// handle, close it at the end.
#pragma once

#include <string>

#include "base/config.h"
#include "base/status.h"

namespace tarnwell::models {

// The pool of connections (one per thread, each with its own prepared-statement cache).
// Opaque outside the data store: use the operations of models/store.h.
class Database;

// The journal mode of the file (TARNWELL_DB_JOURNAL, see base/config.h).
using Journal = DatabaseJournal;

struct DatabaseOptions {
  Journal journal = Journal::kWal;
  // A postgres:// URL (TARNWELL_DATABASE_URL): that PostgreSQL database instead of the file.
  std::string url;
};

// Opens "tarnwell.db" in the current working directory, sets its journal mode, migrates the
// schema, brings the planner's statistics up to date and logs "Database connected and
// migrated successfully". Until CloseDB a maintenance thread checks the statistics every few
// minutes and checkpoints the write-ahead log, so that requests never do. With a URL, the
// same on that PostgreSQL database (no journal, statistics or checkpoints of ours: the
// server keeps its own); its schema is created or brought up to date under an advisory
// lock, so instances may start together. On failure logs the fatal line and exits with
// status 1. May be called again after CloseDB (tests do, in fresh directories).
void InitDB(const DatabaseOptions& options = {});
// Creates or drops (with its connections) the PostgreSQL database `name` (letters, digits
// and _ only) on the server of `server_url`; tests give each fixture a fresh one. The URL
// of that database is PostgresDatabaseUrl(server_url, name).
Status CreatePostgresDatabase(const std::string& server_url, const std::string& name);
Status DropPostgresDatabase(const std::string& server_url, const std::string& name);
std::string PostgresDatabaseUrl(const std::string& server_url, const std::string& name);
// True when the open store is shared by several instances (PostgreSQL).
bool StoreIsShared();
// Closes every connection the handle opened.
void CloseDB();
// The handle; only valid between InitDB and CloseDB.
Database& GetDB();

}  // namespace tarnwell::models
