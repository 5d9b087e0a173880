// The query planner's statistics (sqlite_stat1). Without them SQLite guesses that every index
// is equally selective and reads associations through the deleted_at index, which holds the
// whole table under one value; with them it takes the index on the foreign-key column.
// SQLite's own `PRAGMA optimize` only considers tables that the same connection has queried,
// so the tables are checked here instead: a table is analyzed when it has rows enough for the
// plan to matter and its statistics are missing, cover fewer indexes than it has, or count
// less than half its rows.
#include <cstdlib>
#include <string>
#include <vector>

#include "models/db.h"

namespace tarnwell::models {

namespace {

// A table of a handful of rows is read quickly whatever the plan, and analyzing it would write
// to a file that is otherwise left as it is. From a few dozen rows on the plan counts (the
// deleted_at index walks every row), and even statistics taken then keep telling the planner
// which index narrows a read down, as the table grows.
constexpr int64_t kMinRows = 20;

// The first column of every row as text; false when the statement fails.
bool Texts(Connection& conn, const std::string& sql, const Values& values,
           std::vector<std::string>& out) {
  Statement st(conn, sql, std::source_location::current());
  st.BindAll(values);
  while (st.Step()) out.emplace_back(st.Text(0));
  return st.Finish().ok();
}

// One integer of the first row (0 for NULL or no row); false when the statement fails.
bool Integer(Connection& conn, const std::string& sql, int64_t& out) {
  Statement st(conn, sql, std::source_location::current());
  out = st.Step() ? st.Int(0) : 0;
  return st.Finish().ok();
}

bool Stale(Connection& conn, const std::string& table, bool have_stat_table) {
  // The highest rowid costs one step down the table; rows are rarely removed, so it is the
  // row count or a little over it.
  int64_t rows = 0;
  if (!Integer(conn, "SELECT max(rowid) FROM " + QuoteIdentifier(table, '"'), rows) ||
      rows < kMinRows) {
    return false;
  }
  std::vector<std::string> indexes;
  if (!Texts(conn, "SELECT name FROM pragma_index_list(?)", {table}, indexes) || indexes.empty()) {
    return false;
  }
  if (!have_stat_table) return true;
  std::vector<std::string> stats;
  if (!Texts(conn, "SELECT stat FROM sqlite_stat1 WHERE tbl = ? AND idx IS NOT NULL", {table},
             stats)) {
    return false;
  }
  if (stats.size() < indexes.size()) return true;
  const int64_t counted = std::atoll(stats.front().c_str());
  if (rows <= 2 * counted) return false;
  // Only the exact count is worth a new analysis (rows removed by hand leave the rowid high).
  return Integer(conn, "SELECT count(*) FROM " + QuoteIdentifier(table, '"'), rows) &&
         rows > 2 * counted;
}

}  // namespace

Status RefreshStatistics(Connection& conn) {
  std::vector<std::string> tables;
  if (!Texts(conn,
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
             "AND sql NOT LIKE '%WITHOUT ROWID%' ORDER BY name",
             {}, tables)) {
    return Status::Error("cannot list the tables");
  }
  int64_t have_stat_table = 0;
  if (!Integer(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'",
               have_stat_table)) {
    return Status::Error("cannot read sqlite_master");
  }
  for (const std::string& table : tables) {
    if (!Stale(conn, table, have_stat_table != 0)) continue;
    WriteTurn turn;
    if (!turn.acquired()) return Status::Error("database is locked");
    Status s =
        Exec(conn, "ANALYZE " + QuoteIdentifier(table, '"'), {}, std::source_location::current());
    if (!s.ok()) return s;
    have_stat_table = 1;
  }
  return Status::Ok();
}

}  // namespace tarnwell::models
