// The store operations on the shared database handle. Every read leaves soft-deleted rows
// out; values are always bound as parameters. Defined in store.cpp for the eight records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/records.h"

namespace tarnwell::models {

// A bound value. A text bound against an integer column matches the row whose number it
// reads as (path values are bound as they come).
using Value = std::variant<std::nullptr_t, int64_t, uint64_t, std::string>;
using Values = std::vector<Value>;
// Association names to load after a read: "Owner", "Members", "Comments.User", ...
using Preloads = std::initializer_list<std::string_view>;

class Status {
 public:
  static Status Ok() { return Status(Code::kOk, {}); }
  static Status NotFound() { return Status(Code::kNotFound, "record not found"); }
  static Status Error(std::string message) { return Status(Code::kError, std::move(message)); }

  bool ok() const { return code_ == Code::kOk; }
  bool not_found() const { return code_ == Code::kNotFound; }
  // "" when ok, "record not found", or the database's error text.
  const std::string& message() const { return message_; }

 private:
  enum class Code { kOk, kNotFound, kError };
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_;
  std::string message_;
};

// Fills defaults and zero timestamps into `record`, inserts its row, sets its ID.
template <class T>
Status Insert(T& record, std::source_location loc = std::source_location::current());

// Writes the whole row (every column but id) with updated_at = now, also in `record`.
// ID 0 inserts. A row that is missing or soft-deleted is not written: "record not found".
// Associations and link rows are never written.
template <class T>
Status Save(T& record, std::source_location loc = std::source_location::current());

// The live row with the lowest id matching `condition` ("email = ?"), then `preloads`.
// "record not found" when there is none.
template <class T>
Status First(T& record, std::string_view condition, const Values& values, Preloads preloads = {},
             std::source_location loc = std::source_location::current());

// First by primary key; `id` may be a number or a text (a path value).
template <class T>
Status FirstByID(T& record, const Value& id, Preloads preloads = {},
                 std::source_location loc = std::source_location::current());

// Every live row matching `condition` (empty: all rows) in `order` ("created_at DESC";
// empty: unspecified), then `preloads`. No match is an empty list, not an error.
template <class T>
Status FindAll(std::vector<T>& records, std::string_view condition, const Values& values,
               std::string_view order = {}, Preloads preloads = {},
               std::source_location loc = std::source_location::current());

// Sets deleted_at = now on the record's row if it is still live, and in `record`.
template <class T>
Status SoftDelete(T& record, std::source_location loc = std::source_location::current());

// Sets deleted_at = now on every live row of T's table matching `condition`.
template <class T>
Status SoftDeleteWhere(std::string_view condition, const Values& values,
                       std::source_location loc = std::source_location::current());

// SQL statements executed by this process so far (for tests of the query count).
uint64_t StatementCount();

}  // namespace tarnwell::models
