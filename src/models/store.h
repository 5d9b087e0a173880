// The store operations on the shared database handle. Every read leaves soft-deleted rows
// out; values are always bound as parameters. Defined in store.cpp for the eight records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"
#include "models/records.h"

namespace tarnwell::models {

// A bound value. A text bound against an integer column matches the row whose number it
// reads as (path values are bound as they come).
using Value = std::variant<std::nullptr_t, int64_t, uint64_t, std::string>;
using Values = std::vector<Value>;
// Association names to load after a read: "Owner", "Members", "Comments.User", ... Written
// as a braced list at the call, or a named list (std::array) that was checked against the
// record's associations when compiled (see api/preloads.h).
class Preloads {
 public:
  Preloads() = default;
  Preloads(std::initializer_list<std::string_view> names) : names_(names) {}
  template <size_t N>
  Preloads(const std::array<std::string_view, N>& names) : names_(names.begin(), names.end()) {}

  bool empty() const { return names_.empty(); }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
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
Status First(T& record, std::string_view condition, const Values& values,
             const Preloads& preloads = {},
             std::source_location loc = std::source_location::current());

// First by primary key; `id` may be a number or a text (a path value).
template <class T>
Status FirstByID(T& record, const Value& id, const Preloads& preloads = {},
                 std::source_location loc = std::source_location::current());

// Every live row matching `condition` (empty: all rows) in `order` ("created_at DESC";
// empty: unspecified), then `preloads`. No match is an empty list, not an error.
template <class T>
Status FindAll(std::vector<T>& records, std::string_view condition, const Values& values,
               std::string_view order = {}, const Preloads& preloads = {},
               std::source_location loc = std::source_location::current());

// FindAll limited to `limit` rows after skipping `offset` (a page of a list).
template <class T>
Status FindPage(std::vector<T>& records, std::string_view condition, const Values& values,
                std::string_view order, uint64_t limit, uint64_t offset,
                const Preloads& preloads = {},
                std::source_location loc = std::source_location::current());

// The number of live rows matching `condition` (empty: all rows).
template <class T>
Status Count(uint64_t& count, std::string_view condition, const Values& values,
             std::source_location loc = std::source_location::current());

// Whether `user_id` is in the project's Members list (a live membership row of a live
// user), read without loading the list.
Status ReadMembership(bool& member, uint64_t project_id, uint64_t user_id,
                      std::source_location loc = std::source_location::current());

// For every id in `ids`: how many live rows of T hold it in `column` and match `condition`
// (empty: no further condition). Ids without rows are left out. One statement for one id
// and one for any larger count.
template <class T>
Status CountPer(std::vector<std::pair<uint64_t, uint64_t>>& counts, std::string_view column,
                const std::vector<uint64_t>& ids, std::string_view condition = {},
                const Values& values = {},
                std::source_location loc = std::source_location::current());

// Ties a label to a task (nothing happens when they are tied already) or unties them. The
// links keep the order they were made in.
Status AddTaskLabel(uint64_t task_id, uint64_t label_id,
                    std::source_location loc = std::source_location::current());
Status RemoveTaskLabel(uint64_t task_id, uint64_t label_id,
                       std::source_location loc = std::source_location::current());

// A condition built piece by piece for the list routes: the pieces are joined with AND and
// their values bound in order. Every value is a bound parameter.
class Where {
 public:
  // A piece with "?" marks for `args` ("project_id = ?").
  Where& And(std::string_view piece, Values args = {});
  // `column` equals one of `texts`.
  Where& AndIn(std::string_view column, const std::vector<std::string>& texts);
  // `text` is a substring of one of `columns`, ignoring ASCII case; "%", "_" and "\" in
  // it are plain characters.
  Where& AndContains(std::initializer_list<std::string_view> columns, std::string_view text);
  // The datetime `column` holds an instant strictly before / after `t` (NULL never does).
  Where& AndBefore(std::string_view column, const Time& t);
  Where& AndAfter(std::string_view column, const Time& t);

  const std::string& sql() const { return sql_; }
  const Values& values() const { return values_; }

 private:
  std::string sql_;
  Values values_;
};

// An ORDER BY expression putting a datetime column in instant order whatever zone offset
// each value was stored with.
std::string InstantOrder(std::string_view column);

// Sets deleted_at = now on the record's row if it is still live, and in `record`.
template <class T>
Status SoftDelete(T& record, std::source_location loc = std::source_location::current());

// Sets deleted_at = now on every live row of T's table matching `condition`.
template <class T>
Status SoftDeleteWhere(std::string_view condition, const Values& values,
                       std::source_location loc = std::source_location::current());

// A setting that every instance on a shared store reads alike (the generated signing key):
// the stored value, or else `value` stored now. When instances store at the same moment,
// the first one wins and every one gets its value back in `value`. Masked in the store log.
Status SharedSetting(std::string_view name, std::string& value,
                     std::source_location loc = std::source_location::current());

// SQL statements executed by this process so far (for tests of the query count).
uint64_t StatementCount();

}  // namespace tarnwell::models
