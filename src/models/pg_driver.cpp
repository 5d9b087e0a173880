// The PostgreSQL driver over libpq: one connection per thread, statements prepared once per
// connection under their SQL text. The store's SQL is turned into PostgreSQL's here and only
// here: `name` becomes "name", ? becomes $1, $2, ...
//
// Values travel as text. A parameter that PostgreSQL types as an integer gets the number
// that SQLite would read from the bound text, or NULL (which equals nothing) where SQLite
// would find no number: a path value such as '12abc' then finds no row on both backends,
// where PostgreSQL itself would fail the whole statement.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <unordered_map>

#include "models/driver.h"

namespace tarnwell::models {

namespace {

// Type ids of pg_type for the integer types.
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kInt8 = 20;

// Each connection waits at most 5 s for a lock (as the SQLite busy wait does) and lets no
// statement run longer than 30 s, so a stuck writer elsewhere answers a 500, not a hang.
constexpr int64_t kStatementTimeoutMs = 30000;

bool IsIntegerType(Oid type) { return type == kInt2 || type == kInt4 || type == kInt8; }

// Walks `sql` outside string literals: a backtick becomes a double quote, the n-th ? becomes
// what `param(n)` gives.
std::string Translate(std::string_view sql, const std::function<std::string(int)>& param) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  char quote = 0;  // inside '...' or "..."
  for (char c : sql) {
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '`') {
      out += '"';
    } else if (c == '?') {
      out += param(++n);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Trimmed(const char* message) {
  std::string s = message != nullptr ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class PgCursor final : public Cursor {
 public:
  PgCursor(PGconn* conn, std::string name, std::string sql, std::vector<Oid> types)
      : conn_(conn),
        name_(std::move(name)),
        sql_(std::move(sql)),
        types_(std::move(types)),
        values_(types_.size()),
        null_(types_.size(), true) {}
  ~PgCursor() override { Reset(); }

  int ParamCount() const override { return static_cast<int>(types_.size()); }

  bool BindText(int index, std::string_view text, std::string& error) override {
    if (!InRange(index, error)) return false;
    const size_t i = static_cast<size_t>(index - 1);
    if (IsIntegerType(types_[i])) {
      const auto number = IntegerOfText(text);
      if (!number) return SetNull(i);
      return SetText(i, std::to_string(*number));
    }
    return SetText(i, std::string(text));
  }
  bool BindInt(int index, int64_t value, std::string& error) override {
    if (!InRange(index, error)) return false;
    return SetText(static_cast<size_t>(index - 1), std::to_string(value));
  }
  bool BindReal(int index, double value, std::string& error) override {
    if (!InRange(index, error)) return false;
    const size_t i = static_cast<size_t>(index - 1);
    if (IsIntegerType(types_[i])) {
      const auto number = IntegerOfReal(value);
      if (!number) return SetNull(i);
      return SetText(i, std::to_string(*number));
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return SetText(i, std::string(buf, end));
  }
  bool BindNull(int index, std::string& error) override {
    if (!InRange(index, error)) return false;
    return SetNull(static_cast<size_t>(index - 1));
  }

  Step Next(std::string& error) override {
    if (result_ == nullptr) {
      std::vector<const char*> params(values_.size());
      for (size_t i = 0; i < values_.size(); ++i) {
        params[i] = null_[i] ? nullptr : values_[i].c_str();
      }
      result_ = PQexecPrepared(conn_, name_.c_str(), static_cast<int>(params.size()), params.data(),
                               nullptr, nullptr, 0);
      const ExecStatusType status =
          result_ != nullptr ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
      if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        error = Trimmed(result_ != nullptr ? PQresultErrorMessage(result_) : PQerrorMessage(conn_));
        if (error.empty()) error = Trimmed(PQerrorMessage(conn_));
        PQclear(result_);
        result_ = nullptr;
        failed_ = true;
        return Step::kError;
      }
      rows_ = PQntuples(result_);
      row_ = -1;
    }
    if (failed_) return Step::kDone;
    if (row_ + 1 < rows_) {
      ++row_;
      return Step::kRow;
    }
    return Step::kDone;
  }

  int ColumnCount() const override { return result_ != nullptr ? PQnfields(result_) : 0; }
  bool IsNull(int column) const override { return PQgetisnull(result_, row_, column) == 1; }
  int64_t Int(int column) const override {
    const std::string_view text = Text(column);
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
  std::string_view Text(int column) const override {
    return {PQgetvalue(result_, row_, column),
            static_cast<size_t>(PQgetlength(result_, row_, column))};
  }
  int64_t Changes() const override {
    if (result_ == nullptr) return 0;
    const char* n = PQcmdTuples(result_);
    return n != nullptr && *n != '\0' ? std::strtoll(n, nullptr, 10) : 0;
  }

  void Reset() override {
    if (result_ != nullptr) PQclear(result_);
    result_ = nullptr;
    failed_ = false;
    rows_ = 0;
    row_ = -1;
  }
  void ClearBindings() override {
    for (size_t i = 0; i < values_.size(); ++i) SetNull(i);
  }
  std::string Expanded(const std::vector<int>& secret) override {
    return Translate(sql_, [&](int n) -> std::string {
      const size_t i = static_cast<size_t>(n - 1);
      if (i >= values_.size()) return "?";
      for (int s : secret) {
        if (s == n) return "'***'";
      }
      if (null_[i]) return "NULL";
      if (IsIntegerType(types_[i])) return values_[i];
      return SqlLiteral(values_[i]);
    });
  }

 private:
  bool InRange(int index, std::string& error) const {
    if (index >= 1 && index <= static_cast<int>(types_.size())) return true;
    error = "column index out of range";
    return false;
  }
  bool SetText(size_t i, std::string text) {
    values_[i] = std::move(text);
    null_[i] = false;
    return true;
  }
  bool SetNull(size_t i) {
    values_[i].clear();
    null_[i] = true;
    return true;
  }

  PGconn* conn_;
  std::string name_;
  std::string sql_;  // the store's form, for the log
  std::vector<Oid> types_;
  std::vector<std::string> values_;
  std::vector<bool> null_;
  PGresult* result_ = nullptr;
  bool failed_ = false;
  int rows_ = 0;
  int row_ = -1;
};

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  ~PgConnection() override {
    cache_.clear();
    PQfinish(conn_);
  }

  Backend backend() const override { return Backend::kPostgres; }
  bool broken() const override { return PQstatus(conn_) != CONNECTION_OK; }
  // The server's statement_timeout, set to what is left of the budget (at least 1 ms).
  void SetDeadline(const std::chrono::steady_clock::time_point* deadline) override {
    std::string sql = "SET statement_timeout = '" + std::to_string(kStatementTimeoutMs) + "'";
    if (deadline != nullptr) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      sql = "SET statement_timeout = '" + std::to_string(std::max<int64_t>(1, left.count())) + "'";
    }
    PQclear(PQexec(conn_, sql.c_str()));
  }

  Cursor* Prepare(std::string_view sql, std::string& error) override {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second.get();
    const std::string name = "s" + std::to_string(++statements_);
    const std::string translated = Translate(sql, [](int n) { return "$" + std::to_string(n); });
    PGresult* prepared = PQprepare(conn_, name.c_str(), translated.c_str(), 0, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
      error = Trimmed(PQresultErrorMessage(prepared));
      if (error.empty()) error = Trimmed(PQerrorMessage(conn_));
      PQclear(prepared);
      return nullptr;
    }
    PQclear(prepared);
    // The parameter types PostgreSQL inferred decide how values are bound.
    PGresult* described = PQdescribePrepared(conn_, name.c_str());
    if (PQresultStatus(described) != PGRES_COMMAND_OK) {
      error = Trimmed(PQresultErrorMessage(described));
      PQclear(described);
      return nullptr;
    }
    std::vector<Oid> types(static_cast<size_t>(PQnparams(described)));
    for (size_t i = 0; i < types.size(); ++i)
      types[i] = PQparamtype(described, static_cast<int>(i));
    PQclear(described);
    auto cursor = std::make_unique<PgCursor>(conn_, name, std::string(sql), std::move(types));
    Cursor* out = cursor.get();
    cache_.emplace(std::string(sql), std::move(cursor));
    return out;
  }

 private:
  PGconn* conn_;
  uint64_t statements_ = 0;
  std::unordered_map<std::string, std::unique_ptr<PgCursor>, SqlHash, std::equal_to<>> cache_;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& url, std::string& error) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (conn == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    error = Trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return nullptr;
  }
  const std::string settings = "SET lock_timeout = '5s'; SET statement_timeout = '" +
                               std::to_string(kStatementTimeoutMs) +
                               "'; SET client_min_messages = warning";
  PGresult* set = PQexec(conn, settings.c_str());
  if (PQresultStatus(set) != PGRES_COMMAND_OK) {
    error = Trimmed(PQresultErrorMessage(set));
    PQclear(set);
    PQfinish(conn);
    return nullptr;
  }
  PQclear(set);
  return std::make_unique<PgConnection>(conn);
}

}  // namespace tarnwell::models
