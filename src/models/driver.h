// The small driver interface under the store operations: a connection, its prepared
// statements (bind, step, read columns) and the few SQL differences between the two
// backends. The store writes its SQL once, with `quoted` names and ? parameters; a driver
// takes it from there. Internal to src/models.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::models {

enum class Backend { kSqlite, kPostgres };

// One prepared statement of a connection, executed by one thread at a time. Bound texts are
// not copied: they must outlive the execution.
class Cursor {
 public:
  virtual ~Cursor() = default;
  enum class Step { kRow, kDone, kError };

  virtual int ParamCount() const = 0;
  // 1-based parameter index; false with `error` on failure.
  virtual bool BindText(int index, std::string_view text, std::string& error) = 0;
  virtual bool BindInt(int index, int64_t value, std::string& error) = 0;
  virtual bool BindReal(int index, double value, std::string& error) = 0;
  virtual bool BindNull(int index, std::string& error) = 0;

  virtual Step Next(std::string& error) = 0;
  // Result columns of the current row, 0-based.
  virtual int ColumnCount() const = 0;
  virtual bool IsNull(int column) const = 0;
  virtual int64_t Int(int column) const = 0;
  virtual std::string_view Text(int column) const = 0;
  // Rows a write changed.
  virtual int64_t Changes() const = 0;

  // Ends the execution (the bindings stay until ClearBindings).
  virtual void Reset() = 0;
  virtual void ClearBindings() = 0;
  // The statement with its bound values written in, for the log; `secret` parameters are
  // written as ***.
  virtual std::string Expanded(const std::vector<int>& secret) = 0;
};

// One connection with its cache of prepared statements. Used by one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Backend backend() const = 0;
  // The cached statement for `sql`, prepared on first use; nullptr with `error` on failure.
  virtual Cursor* Prepare(std::string_view sql, std::string& error) = 0;
  // SQLite opened the file read-only (it falls back to that when it cannot write it).
  virtual bool read_only() const { return false; }
  // The server is gone: the connection must be replaced.
  virtual bool broken() const { return false; }
  // Statements from now on fail once `deadline` has passed (a probe's budget); nullptr ends
  // that. The deadline must outlive its use.
  virtual void SetDeadline(const std::chrono::steady_clock::time_point* deadline) = 0;

  // ---- the SQL that differs ----
  // The condition that `column` is one of `count` ids bound as one parameter. A single id
  // (the associations of one record) is compared with `=`: the planner cannot tell how long
  // a bound list is, and for a table of a few hundred rows it then prefers a scan in id order
  // to the column's index.
  std::string InIdList(std::string_view column, size_t count) const;
  // That one parameter for more than one id (one id is bound as the id itself).
  std::string IdList(const std::vector<uint64_t>& ids) const;
  // PostgreSQL returns rows of equal sort keys in any order; SQLite returns a table scan in
  // id order, so the id is added as the last sort key there.
  bool needs_id_tiebreak() const { return backend() == Backend::kPostgres; }
};

// SQLite's reading of a text as a number where it meets an integer column: the integer it
// names ('12', ' 12 ', '+12', '12.0', '1.2e1'), or nothing when the text is no number, or a
// number that no integer equals ('12abc', '12.5', '1e30', '0x10').
std::optional<int64_t> IntegerOfText(std::string_view text);
// The same for a real number.
std::optional<int64_t> IntegerOfReal(double value);

// ---- the two drivers ----

std::unique_ptr<Connection> OpenSqlite(const std::string& path, std::string& error);
// `url`: postgres://user:password@host:port/dbname?option=value (libpq's URI form).
std::unique_ptr<Connection> OpenPostgres(const std::string& url, std::string& error);

// A text as an SQL string literal: 'it''s'.
std::string SqlLiteral(std::string_view text);
// A name as an SQL identifier, the quote character doubled inside it: `it``s`. The store's
// statements quote with backticks, which SQLite reads as identifier quotes and the
// PostgreSQL driver turns into double quotes; names read back from SQLite's own tables are
// quoted with '"'.
std::string QuoteIdentifier(std::string_view name, char quote = '`');

// The key of a statement cache: SQL text, found without copying it.
struct SqlHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace tarnwell::models
