// Shared by the data store tests: a fresh working directory with an open database per test,
// capture of standard output / error, and a raw read-only look at the file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "models/database.h"
#include "models/store.h"
#include "support/fd_capture.h"

namespace tarnwell::models::testing {

using tarnwell::testing::CaptureFd;

inline std::string MakeTempDir() {
  char dir[] = "/tmp/tarnwell-store-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  return dir;
}

// A fresh working directory; the database is opened in it unless open_db is false.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = MakeTempDir();
    std::filesystem::current_path(dir_);
    if (open_db_) Open();
  }
  void TearDown() override {
    CloseDB();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }
  // InitDB with its start-up line kept off the test output.
  void Open() {
    CaptureFd err(2);
    InitDB();
  }

  bool open_db_ = true;
  std::filesystem::path old_dir_;
  std::string dir_;
};

// Rows of a query on a separate read-only connection, each row as its columns' texts
// ("NULL" for SQL NULL). The connection is closed again at once.
inline std::vector<std::vector<std::string>> RawQuery(const std::string& sql,
                                                      const std::string& file = "tarnwell.db") {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.push_back(t == nullptr ? "NULL" : reinterpret_cast<const char*>(t));
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

inline std::string RawValue(const std::string& sql, const std::string& file = "tarnwell.db") {
  auto rows = RawQuery(sql, file);
  return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

// Runs statements on a separate read-write connection (to build old files).
inline void RawExec(const std::string& sql, const std::string& file = "tarnwell.db") {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

}  // namespace tarnwell::models::testing
