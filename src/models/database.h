// The life of the database in the process: open and migrate "tarnwell.db" in the working
// directory, hand out the shared handle, close it at the end.
#pragma once

namespace tarnwell::models {

// The pool of connections (one per thread, each with its own prepared-statement cache).
// Opaque outside the data store: use the operations of models/store.h.
class Database;

// Opens "tarnwell.db" in the current working directory, migrates the schema and logs
// "Database connected and migrated successfully". On failure logs the fatal line and exits
// with status 1. May be called again after CloseDB (tests do, in fresh directories).
void InitDB();
// Closes every connection the handle opened.
void CloseDB();
// The handle; only valid between InitDB and CloseDB.
Database& GetDB();

}  // namespace tarnwell::models
