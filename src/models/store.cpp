// The store operations, generic over the eight records and driven by their column and
// association tables. Rows are read straight from the statement into the records.
#include "models/store.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <type_traits>

#include "base/text.h"
#include "models/db.h"
#include "models/schema.h"

namespace tarnwell::models {

namespace {

using schema::Schema;

// Gives the record type behind an association slot. A BelongsTo slot may be a plain record or an
// optional one; Load needs the bare type to select rows into.
template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
};

// Brings plain and nullable keys to one form, with 0 standing for no key. Load and OwnerIds drop
// zeros before they query, so a NULL key never reaches the database as an id.
uint64_t KeyValue(uint64_t v) { return v; }
uint64_t KeyValue(const std::optional<uint64_t>& v) { return v.value_or(0); }

template <class T>
std::string Qualified(std::string_view column) {
  return QuoteIdentifier(Schema<T>::kTable) + "." + QuoteIdentifier(column);
}

// "`tasks`.`id`,`tasks`.`created_at`,..." in column order.
template <class T>
const std::string& SelectList() {
  // Built on the first call for each T and then shared; the language makes that first call
  // thread-safe, and the returned reference stays valid for the life of the program.
  static const std::string list = [] {
    std::string out;
    for (const auto& c : Schema<T>::kColumns) {
      if (!out.empty()) out += ",";
      out += Qualified<T>(c.name);
    }
    return out;
  }();
  return list;
}

// Builds a SELECT whose only parameters are those in the caller's condition, so FindPage can
// append its own placeholders at the end. With `first` set, `order` is ignored: the live row with
// the lowest id wins.
template <class T>
std::string SelectSql(const Connection& conn, std::string_view condition, std::string_view order,
                      bool first) {
  std::string sql =
      "SELECT " + SelectList<T>() + " FROM " + QuoteIdentifier(Schema<T>::kTable) + " WHERE ";
  // The caller's condition is bracketed so that an OR in it is filtered as a whole.
  if (!condition.empty()) sql += "(" + std::string(condition) + ") AND ";
  sql += Qualified<T>("deleted_at") + " IS NULL";
  if (first) {
    sql += " ORDER BY " + Qualified<T>("id") + " LIMIT 1";
  } else if (!order.empty()) {
    sql += " ORDER BY " + std::string(order);
    // The id goes last, so it decides only between rows that are equal under the caller's order.
    // Without it such rows could change places between two pages of one listing.
    if (conn.needs_id_tiebreak()) sql += "," + Qualified<T>("id");
  } else if (conn.needs_id_tiebreak()) {
    sql += " ORDER BY " + Qualified<T>("id");
  }
  return sql;
}

// ---- reading a row ----

void ReadValue(const Statement& st, int i, uint64_t& v) { v = static_cast<uint64_t>(st.Int(i)); }
void ReadValue(const Statement& st, int i, int64_t& v) { v = st.Int(i); }
void ReadValue(const Statement& st, int i, std::string& v) { v.assign(st.Text(i)); }
// NULL stays distinct from 0 here; only KeyValue folds the two together.
void ReadValue(const Statement& st, int i, std::optional<uint64_t>& v) {
  if (st.IsNull(i)) {
    v.reset();
  } else {
    v = static_cast<uint64_t>(st.Int(i));
  }
}
void ReadValue(const Statement& st, int i, Time& v) {
  v = st.IsNull(i) ? Time{} : Time::FromStored(st.Text(i));
}
void ReadValue(const Statement& st, int i, std::optional<Time>& v) {
  if (st.IsNull(i)) {
    v.reset();
  } else {
    v = Time::FromStored(st.Text(i));
  }
}

// Pairs result column i with entry i of kColumns, so the statement must have selected exactly
// SelectList<T>(), in that order. The member's type picks the ReadValue overload; these take
// references to the exact type, so a record field of a new type does not compile until it gets an
// overload.
template <class T>
void ReadRow(const Statement& st, T& record) {
  int i = 0;
  for (const auto& c : Schema<T>::kColumns) {
    std::visit([&](auto member) { ReadValue(st, i, record.*member); }, c.member);
    ++i;
  }
}

// ---- binding a record ----

void BindValue(Statement& st, int i, uint64_t v, bool) { st.BindInt(i, static_cast<int64_t>(v)); }
void BindValue(Statement& st, int i, int64_t v, bool) { st.BindInt(i, v); }
// Only text passes the column's secret flag on to the statement; the number overloads accept it
// just so that BindColumns can call them all alike.
void BindValue(Statement& st, int i, const std::string& v, bool secret) {
  st.BindText(i, v, secret);
}
// An absent key is stored as NULL, not as 0, and reads back as an empty optional.
void BindValue(Statement& st, int i, const std::optional<uint64_t>& v, bool) {
  if (v) {
    st.BindInt(i, static_cast<int64_t>(*v));
  } else {
    st.BindNull(i);
  }
}

// Times are bound as their stored text, kept in `texts` until the statement is done.
struct TimeTexts {
  std::vector<std::string> texts;
  std::string_view Add(const Time& t) {
    texts.push_back(t.ToStored());
    return texts.back();
  }
};

// Binds every column but id from parameter 1 on; returns the next free parameter index.
template <class T>
int BindColumns(Statement& st, const T& record, TimeTexts& times) {
  const auto& columns = Schema<T>::kColumns;
  // The reserve is needed for correctness, not speed. Bound text is not copied, and a short string
  // keeps its characters inside the string object, so a growing vector would move them away from
  // under the parameters already bound.
  times.texts.reserve(columns.size());
  int index = 1;
  // Starts at 1 because kColumns[0] is the id. InsertSql and UpdateSql skip the same entry, which
  // keeps placeholders and values in step: for columns id, a, b this binds a to 1 and b to 2 and
  // returns 3, the parameter Save uses for the id.
  for (size_t c = 1; c < columns.size(); ++c, ++index) {
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, Time>) {
            st.BindText(index, times.Add(value));
          } else if constexpr (std::is_same_v<V, std::optional<Time>>) {
            if (value) {
              st.BindText(index, times.Add(*value));
            } else {
              st.BindNull(index);
            }
          } else {
            BindValue(st, index, value, columns[c].secret);
          }
        },
        columns[c].member);
  }
  return index;
}

// Zero fields take their column's default.
template <class T>
void ApplyDefaults(T& record) {
  // An explicit 0 or empty string cannot be told from a field that was never set, so on insert
  // both become the default. An update does not come through here and can store them. Only text
  // and int64_t fields are filled; a default on a column of another type has no effect.
  for (const auto& c : Schema<T>::kColumns) {
    if (!c.default_value) continue;
    std::visit(
        [&](auto member) {
          auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string>) {
            if (value.empty()) value = *c.default_value;
          } else if constexpr (std::is_same_v<V, int64_t>) {
            if (value == 0) {
              // The default is kept as text in the schema and parsed here; if it does not parse,
              // the value stays 0.
              std::from_chars(c.default_value->data(),
                              c.default_value->data() + c.default_value->size(), value);
            }
          }
        },
        c.member);
  }
}

// The id is left out so that the database assigns it, and RETURNING hands it back as a row. For
// columns id, a, b the tail reads (`a`,`b`) VALUES (?,?) RETURNING `id`.
template <class T>
const std::string& InsertSql() {
  static const std::string sql = [] {
    const auto& columns = Schema<T>::kColumns;
    std::string names, marks;
    for (size_t c = 1; c < columns.size(); ++c) {
      if (c > 1) {
        names += ",";
        marks += ",";
      }
      names += QuoteIdentifier(columns[c].name);
      marks += "?";
    }
    return "INSERT INTO " + QuoteIdentifier(Schema<T>::kTable) + " (" + names + ") VALUES (" +
           marks + ") RETURNING `id`";
  }();
  return sql;
}

// Writes every column but the id, changed or not, so the record must hold the whole row: a field
// left unread would overwrite what is stored. The id is the last parameter, after all the column
// values.
template <class T>
const std::string& UpdateSql() {
  static const std::string sql = [] {
    const auto& columns = Schema<T>::kColumns;
    std::string sets;
    for (size_t c = 1; c < columns.size(); ++c) {
      if (c > 1) sets += ",";
      // SQLite takes only bare column names on the left of a SET, so these are not qualified as
      // the ones in the WHERE are.
      sets += QuoteIdentifier(columns[c].name) + "=?";
    }
    return "UPDATE " + QuoteIdentifier(Schema<T>::kTable) + " SET " + sets + " WHERE " +
           Qualified<T>("id") + " = ? AND " + Qualified<T>("deleted_at") + " IS NULL";
  }();
  return sql;
}

// ---- eager loading ----

void SortUnique(std::vector<uint64_t>& ids) {
  // std::unique removes only neighbouring duplicates, so the sort must come first: 3,1,3 becomes
  // 1,3,3 and then 1,3.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Binds the ids of Connection::InIdList as its one parameter. Text is bound without a copy,
// so `list` holds it while the statement runs.
void BindIdList(Statement& st, int index, const Connection& conn, const std::vector<uint64_t>& ids,
                std::string& list) {
  // The bound type must fit the SQL that InIdList produced, which depends on the number of ids.
  // Pass the same vector here whose size was given there. Callers return early when there are no
  // ids.
  if (ids.size() == 1) {
    st.BindInt(index, static_cast<int64_t>(ids.front()));
  } else {
    list = conn.IdList(ids);
    st.BindText(index, list);
  }
}

// The live rows of T whose `column` holds one of `ids`, in ascending id order. The id list
// is one bound value, so one id or many, there are two statements whatever the count.
template <class T>
Status SelectIn(Connection& conn, std::string_view column, const std::vector<uint64_t>& ids,
                std::vector<T>& out, const std::source_location& loc) {
  // The order by id is relied on: FindById searches these rows by halving, and HasMany lists take
  // their order from it.
  const std::string sql = "SELECT " + SelectList<T>() + " FROM " +
                          QuoteIdentifier(Schema<T>::kTable) + " WHERE " +
                          conn.InIdList(Qualified<T>(column), ids.size()) + " AND " +
                          Qualified<T>("deleted_at") + " IS NULL ORDER BY " + Qualified<T>("id");
  // Declared before the statement so that it is destroyed after it; the statement may point into
  // this text.
  std::string list;
  Statement st(conn, sql, loc);
  BindIdList(st, 1, conn, ids, list);
  while (st.Step()) {
    out.emplace_back();
    ReadRow(st, out.back());
  }
  Status s = st.Finish();
  // On failure the caller gets no rows at all, never the part that was read before the error.
  if (!s.ok()) out.clear();
  return s;
}

// Declared ahead because the loading is recursive: LoadAll calls Load, which calls LoadNested,
// which calls LoadAll for the next level. Each level strips one dotted part from the names, so the
// recursion ends.
template <class T>
Status LoadAll(Connection& conn, const std::vector<T*>& records,
               const std::vector<std::string_view>& names, const std::source_location& loc);

// Runs while the targets still sit in one vector, before they are handed to their owners, so that
// every copy an owner receives already carries its nested associations. The pointers lead into
// `targets`, which must not grow or shrink meanwhile.
template <class T>
Status LoadNested(Connection& conn, std::vector<T>& targets,
                  const std::vector<std::string_view>& names, const std::source_location& loc) {
  if (names.empty() || targets.empty()) return Status::Ok();
  std::vector<T*> ptrs;
  ptrs.reserve(targets.size());
  for (T& t : targets) ptrs.push_back(&t);
  return LoadAll(conn, ptrs, names, loc);
}

// Keeps one entry for each pointer, even where two records share an ID, so that Range can find all
// of them.
template <class Owner>
std::vector<std::pair<uint64_t, Owner*>> SortedById(const std::vector<Owner*>& records) {
  std::vector<std::pair<uint64_t, Owner*>> out;
  out.reserve(records.size());
  for (Owner* r : records) out.emplace_back(r->ID, r);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// The half-open span of positions holding `id`. With ids 4,7,7,9, asking for 7 gives {1,3}; asking
// for 5 gives {1,1}, an empty span, so loops over it do nothing.
template <class Owner>
std::pair<size_t, size_t> Range(const std::vector<std::pair<uint64_t, Owner*>>& sorted,
                                uint64_t id) {
  auto lo = std::lower_bound(sorted.begin(), sorted.end(), id,
                             [](const auto& p, uint64_t v) { return p.first < v; });
  auto hi = lo;
  while (hi != sorted.end() && hi->first == id) ++hi;
  return {static_cast<size_t>(lo - sorted.begin()), static_cast<size_t>(hi - sorted.begin())};
}

// `sorted` must be in ascending ID order, as SelectIn returns it. The result points into the
// vector, and is null when the id has no live row.
template <class T>
const T* FindById(const std::vector<T>& sorted, uint64_t id) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                             [](const T& t, uint64_t v) { return t.ID < v; });
  return it != sorted.end() && it->ID == id ? &*it : nullptr;
}

// Relies on the order from SortedById to spot repeats by looking at the last id alone, and drops
// 0, the ID of a record not yet stored: 0,3,3,8 gives 3,8.
std::vector<uint64_t> OwnerIds(const auto& sorted) {
  std::vector<uint64_t> ids;
  for (const auto& [id, record] : sorted) {
    if (id != 0 && (ids.empty() || ids.back() != id)) ids.push_back(id);
  }
  return ids;
}

// A single record tied by the owner's own column.
template <class Owner, class Slot, class Key>
Status Load(Connection& conn, const schema::BelongsTo<Owner, Slot, Key>& a,
            const std::vector<Owner*>& records, const std::vector<std::string_view>& nested,
            const std::source_location& loc) {
  using Target = typename Unwrap<Slot>::type;
  std::vector<uint64_t> ids;
  for (Owner* r : records) {
    // Cleared before anything can fail or return early, so a record whose key is empty or whose
    // target is gone does not keep an association from an earlier load.
    r->*a.member = Slot{};
    if (uint64_t k = KeyValue(r->*a.key); k != 0) ids.push_back(k);
  }
  SortUnique(ids);
  if (ids.empty()) return Status::Ok();
  std::vector<Target> targets;
  Status s = SelectIn(conn, "id", ids, targets, loc);
  if (!s.ok()) return s;
  s = LoadNested(conn, targets, nested, loc);
  if (!s.ok()) return s;
  for (Owner* r : records) {
    // A copy, because many records may point at the same target, as several comments may have one
    // author. Where no live target is found, the slot keeps its empty value.
    if (const Target* t = FindById(targets, KeyValue(r->*a.key))) r->*a.member = *t;
  }
  return Status::Ok();
}

// A list held by the other side.
template <class Owner, class Target, class Key>
Status Load(Connection& conn, const schema::HasMany<Owner, Target, Key>& a,
            const std::vector<Owner*>& records, const std::vector<std::string_view>& nested,
            const std::source_location& loc) {
  // Every owner gets a list, even one that stays empty. The pushes below go through the member
  // with an arrow and need it to be set.
  for (Owner* r : records) r->*a.member = std::vector<Target>{};
  const auto owners = SortedById(records);
  const std::vector<uint64_t> ids = OwnerIds(owners);
  if (ids.empty()) return Status::Ok();
  std::vector<Target> rows;
  Status s = SelectIn(conn, a.foreign_column, ids, rows, loc);
  if (!s.ok()) return s;
  s = LoadNested(conn, rows, nested, loc);
  if (!s.ok()) return s;
  for (Target& row : rows) {
    // More than one position comes back only when the same ID was passed in several records; each
    // of them gets the full list.
    auto [lo, hi] = Range(owners, KeyValue(row.*a.foreign_key));
    // A copy for every owner but the last, which takes the row itself.
    for (size_t i = lo; i + 1 < hi; ++i) (owners[i].second->*a.member)->push_back(row);
    // The move has to come last, since the copies above are taken from the same row.
    if (lo < hi) (owners[hi - 1].second->*a.member)->push_back(std::move(row));
  }
  return Status::Ok();
}

// A list through a link table: the link rows first, then the listed records.
template <class Owner, class Target>
Status Load(Connection& conn, const schema::ManyToMany<Owner, Target>& a,
            const std::vector<Owner*>& records, const std::vector<std::string_view>& nested,
            const std::source_location& loc) {
  for (Owner* r : records) r->*a.member = std::vector<Target>{};
  const auto owners = SortedById(records);
  const std::vector<uint64_t> ids = OwnerIds(owners);
  if (ids.empty()) return Status::Ok();

  const std::string link = QuoteIdentifier(a.link_table);
  std::string sql = "SELECT " + link + "." + QuoteIdentifier(a.owner_column) + "," + link + "." +
                    QuoteIdentifier(a.target_column) + " FROM " + link + " WHERE " +
                    conn.InIdList(link + "." + QuoteIdentifier(a.owner_column), ids.size());
  if (a.link_soft_deleted) sql += " AND " + link + ".`deleted_at` IS NULL";
  // This order, not the one of the target query, decides how each owner's list is sorted, because
  // the lists are later filled by walking `links`.
  sql += " ORDER BY " + link + "." + QuoteIdentifier(a.link_order);
  std::vector<std::pair<uint64_t, uint64_t>> links;
  std::vector<uint64_t> target_ids;
  {
    // The block ends the link statement, and the text bound to it, before the next query starts on
    // the same connection.
    std::string list;
    Statement st(conn, sql, loc);
    BindIdList(st, 1, conn, ids, list);
    while (st.Step()) {
      const auto owner = static_cast<uint64_t>(st.Int(0));
      const auto target = static_cast<uint64_t>(st.Int(1));
      links.emplace_back(owner, target);
      target_ids.push_back(target);
    }
    Status s = st.Finish();
    if (!s.ok()) return s;
  }
  // Only the id list for the query is sorted and stripped of repeats; `links` keeps each pair in
  // link order.
  SortUnique(target_ids);
  if (target_ids.empty()) return Status::Ok();
  std::vector<Target> targets;
  Status s = SelectIn(conn, "id", target_ids, targets, loc);
  if (!s.ok()) return s;
  s = LoadNested(conn, targets, nested, loc);
  if (!s.ok()) return s;
  // For links (1,9) and (1,4) the targets arrive as 4,9, but owner 1 gets 9 and then 4.
  for (const auto& [owner, target] : links) {
    const Target* t = FindById(targets, target);
    // The link is still there but its target is soft-deleted, so SelectIn did not return it.
    if (t == nullptr) continue;
    auto [lo, hi] = Range(owners, owner);
    for (size_t i = lo; i < hi; ++i) (owners[i].second->*a.member)->push_back(*t);
  }
  return Status::Ok();
}

// Loads the named associations ("Comments", "Comments.User") on every record: one query per
// association and level.
template <class T>
Status LoadAll(Connection& conn, const std::vector<T*>& records,
               const std::vector<std::string_view>& names, const std::source_location& loc) {
  // Groups the names by their first part. "Comments", "Comments.User", "Labels" become Comments
  // with [User] and Labels with nothing nested, so Comments is read once. "Comments.User" alone
  // also loads Comments.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
  for (std::string_view name : names) {
    const size_t dot = name.find('.');
    // Without a dot, `dot` is npos and substr returns the whole name.
    const std::string_view head = name.substr(0, dot);
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == head; });
    if (it == groups.end()) {
      groups.emplace_back(head, std::vector<std::string_view>{});
      it = groups.end() - 1;
    }
    if (dot != std::string_view::npos) it->second.push_back(name.substr(dot + 1));
  }
  for (const auto& group : groups) {
    const std::string_view head = group.first;
    const std::vector<std::string_view>& nested = group.second;
    bool found = false;
    Status status = Status::Ok();
    // The associations form a tuple of different types, so no plain loop can walk them. The fold
    // tries each in turn, and the type of the one whose name matches selects the Load overload at
    // compile time.
    std::apply(
        [&](const auto&... a) {
          auto try_one = [&](const auto& assoc) {
            if (found || assoc.name != head) return;
            found = true;
            status = Load(conn, assoc, records, nested, loc);
          };
          (try_one(a), ...);
        },
        Schema<T>::kAssociations);
    // Names are checked as they are reached, so associations listed before an unknown one have
    // already been loaded when this error returns.
    if (!found) {
      return Status::Error("unsupported relations for schema " + std::string(Schema<T>::kTable) +
                           ": " + std::string(head));
    }
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

template <class T>
Status LoadPreloads(Connection& conn, const std::vector<T*>& records, const Preloads& preloads,
                    const std::source_location& loc) {
  if (preloads.empty() || records.empty()) return Status::Ok();
  return LoadAll(conn, records, preloads.names(), loc);
}

// A null return means that `status` holds the reason; callers return it at once.
Connection* Conn(Status& status) {
  std::string error;
  Connection* conn = ThreadConnection(error);
  if (conn == nullptr) status = Status::Error(error);
  return conn;
}

}  // namespace

// Fills defaults and timestamps in the caller's record before writing, so these stay changed even
// if the insert fails. The ID is set only on success.
template <class T>
Status Insert(T& record, std::source_location loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  const Time now = Time::Now();  // one clock reading for both timestamps
  ApplyDefaults(record);
  // A timestamp the caller has already set is kept; only empty ones are filled.
  if (record.CreatedAt.IsZero()) record.CreatedAt = now;
  if (record.UpdatedAt.IsZero()) record.UpdatedAt = now;
  TimeTexts times;
  // Taken before the statement is made and, being declared first, released after it is destroyed.
  // The writing functions below that take a turn keep the same order.
  WriteTurn turn;
  if (!turn.acquired()) return Status::Error("database is locked");
  Statement st(*conn, InsertSql<T>(), loc);
  BindColumns(st, record, times);
  // The insert returns one row; stepping on until there is none lets the statement run to its end
  // before Finish.
  uint64_t id = 0;
  while (st.Step()) id = static_cast<uint64_t>(st.Int(0));
  status = st.Finish();
  if (status.ok()) record.ID = id;
  return status;
}

template <class T>
Status Save(T& record, std::source_location loc) {
  // An ID of 0 marks a record that was never stored, so Save serves for both creating and
  // updating.
  if (record.ID == 0) return Insert(record, loc);
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  record.UpdatedAt = Time::Now();
  TimeTexts times;
  WriteTurn turn;
  if (!turn.acquired()) return Status::Error("database is locked");
  Statement st(*conn, UpdateSql<T>(), loc);
  const int id_index = BindColumns(st, record, times);
  st.BindInt(id_index, static_cast<int64_t>(record.ID));
  st.Run();
  // No live row with that id: the row is not written (and a soft-deleted one stays deleted).
  return st.Finish(/*not_found_when_empty=*/true);
}

template <class T>
Status First(T& record, std::string_view condition, const Values& values, const Preloads& preloads,
             std::source_location loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  const std::string sql = SelectSql<T>(*conn, condition, {}, true);
  {
    Statement st(*conn, sql, loc);
    st.BindAll(values);
    if (st.Step()) {
      // Read into a new record so that the caller's stays as it was when no row matches, and so
      // that associations from its earlier contents do not survive when one does.
      T fresh;
      ReadRow(st, fresh);
      record = std::move(fresh);
    }
    status = st.Finish(/*not_found_when_empty=*/true);
  }
  if (!status.ok()) return status;
  // Runs after the block above has closed the row's statement, and only when a row was found.
  return LoadPreloads(*conn, std::vector<T*>{&record}, preloads, loc);
}

template <class T>
Status FirstByID(T& record, const Value& id, const Preloads& preloads, std::source_location loc) {
  // One condition text for each T. Going through First means that a soft-deleted id is reported
  // like one that does not exist.
  static const std::string condition = Qualified<T>("id") + " = ?";
  return First(record, condition, Values{id}, preloads, loc);
}

namespace {

// The rows of a SELECT of T's columns into `records`, then `preloads`.
template <class T>
Status ReadAll(std::vector<T>& records, std::string_view condition, std::string_view order,
               std::string_view suffix, const Values& values, const Preloads& preloads,
               const std::source_location& loc) {
  records.clear();
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  const std::string sql = SelectSql<T>(*conn, condition, order, false) + std::string(suffix);
  {
    Statement st(*conn, sql, loc);
    st.BindAll(values);
    while (st.Step()) {
      records.emplace_back();
      ReadRow(st, records.back());
    }
    status = st.Finish();
  }
  if (!status.ok()) {
    records.clear();
    return status;
  }
  // Pointers are taken only now that the vector has stopped growing; taken inside the loop, they
  // would dangle after the next reallocation.
  std::vector<T*> ptrs;
  ptrs.reserve(records.size());
  for (T& r : records) ptrs.push_back(&r);
  // If this fails, its error is returned but the rows already read stay in `records`, unlike a
  // failed read, which empties it.
  return LoadPreloads(*conn, ptrs, preloads, loc);
}

}  // namespace

template <class T>
Status FindAll(std::vector<T>& records, std::string_view condition, const Values& values,
               std::string_view order, const Preloads& preloads, std::source_location loc) {
  return ReadAll(records, condition, order, "", values, preloads, loc);
}

template <class T>
Status FindPage(std::vector<T>& records, std::string_view condition, const Values& values,
                std::string_view order, uint64_t limit, uint64_t offset, const Preloads& preloads,
                std::source_location loc) {
  // The two values go last because their placeholders stand at the end of the SQL, after those of
  // the condition.
  Values all = values;
  // Parameters are signed, so larger numbers are capped. Uncapped, UINT64_MAX would turn into -1,
  // which SQLite takes as no limit.
  all.emplace_back(static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)));
  all.emplace_back(static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX)));
  return ReadAll(records, condition, order, " LIMIT ? OFFSET ?", all, preloads, loc);
}

// Uses the same filter as SelectSql, so the count fits what FindAll returns for the same condition
// and values.
template <class T>
Status Count(uint64_t& count, std::string_view condition, const Values& values,
             std::source_location loc) {
  count = 0;
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  std::string sql = "SELECT COUNT(*) FROM " + QuoteIdentifier(Schema<T>::kTable) + " WHERE ";
  if (!condition.empty()) sql += "(" + std::string(condition) + ") AND ";
  sql += Qualified<T>("deleted_at") + " IS NULL";
  Statement st(*conn, sql, loc);
  st.BindAll(values);
  if (st.Step()) count = static_cast<uint64_t>(st.Int(0));
  return st.Finish();
}

// Ids without a matching row get no entry, so the caller must read a missing id as 0. With ids
// 5,2,5 and two live rows for 5, the result is the single pair (5,2).
template <class T>
Status CountPer(std::vector<std::pair<uint64_t, uint64_t>>& counts, std::string_view column,
                const std::vector<uint64_t>& ids, std::string_view condition, const Values& values,
                std::source_location loc) {
  counts.clear();
  if (ids.empty()) return Status::Ok();
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  std::vector<uint64_t> sorted = ids;
  SortUnique(sorted);
  std::string sql = "SELECT " + Qualified<T>(column) + ", COUNT(*) FROM " +
                    QuoteIdentifier(Schema<T>::kTable) + " WHERE " +
                    conn->InIdList(Qualified<T>(column), sorted.size()) + " AND ";
  if (!condition.empty()) sql += "(" + std::string(condition) + ") AND ";
  sql += Qualified<T>("deleted_at") + " IS NULL GROUP BY " + Qualified<T>(column);
  std::string list;
  Statement st(*conn, sql, loc);
  BindIdList(st, 1, *conn, sorted, list);
  // The id list is parameter 1 however many ids there are, and it stands before the condition in
  // the SQL, so the caller's values start at 2.
  st.BindAll(values, 2);
  while (st.Step()) {
    counts.emplace_back(static_cast<uint64_t>(st.Int(0)), static_cast<uint64_t>(st.Int(1)));
  }
  status = st.Finish();
  if (!status.ok()) counts.clear();
  return status;
}

namespace {

// Runs either link statement. Both must name the label first and the task second, the reverse of
// the argument order here. A statement that changes no row still counts as success, so attaching
// twice or removing an absent link is no error.
Status WriteLink(std::string_view sql, uint64_t task_id, uint64_t label_id,
                 const std::source_location& loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  WriteTurn turn;
  if (!turn.acquired()) return Status::Error("database is locked");
  Statement st(*conn, sql, loc);
  st.BindInt(1, static_cast<int64_t>(label_id));
  st.BindInt(2, static_cast<int64_t>(task_id));
  st.Run();
  return st.Finish();
}

}  // namespace

Status AddTaskLabel(uint64_t task_id, uint64_t label_id, std::source_location loc) {
  // A second attach of the same pair keeps the first link and its place in the order.
  static constexpr std::string_view kSql =
      "INSERT INTO `task_labels` (`label_id`,`task_id`) VALUES (?,?) ON CONFLICT DO NOTHING";
  return WriteLink(kSql, task_id, label_id, loc);
}

// The link row is really deleted, not marked, so attaching the label again makes a new link.
Status RemoveTaskLabel(uint64_t task_id, uint64_t label_id, std::source_location loc) {
  static constexpr std::string_view kSql =
      "DELETE FROM `task_labels` WHERE `label_id` = ? AND `task_id` = ?";
  return WriteLink(kSql, task_id, label_id, loc);
}

// Text and values grow together, so the nth placeholder always meets the nth value. "a = ?" and
// then "b = ? OR c = ?" give "(a = ?) AND (b = ? OR c = ?)"; the brackets keep the OR inside its
// own piece.
Where& Where::And(std::string_view piece, Values args) {
  if (!sql_.empty()) sql_ += " AND ";
  sql_ += "(";
  sql_ += piece;
  sql_ += ")";
  for (auto& v : args) values_.push_back(std::move(v));
  return *this;
}

Where& Where::AndIn(std::string_view column, const std::vector<std::string>& texts) {
  // No value can be in an empty list, so the condition must match nothing; leaving the piece out
  // would match every row instead.
  if (texts.empty()) return And("1 = 0");
  // The column is put into the SQL as written, while the texts are always bound.
  std::string piece = std::string(column) + " IN (";
  Values args;
  for (size_t i = 0; i < texts.size(); ++i) {
    piece += i == 0 ? "?" : ",?";
    args.emplace_back(texts[i]);
  }
  piece += ")";
  return And(piece, std::move(args));
}

Where& Where::AndContains(std::initializer_list<std::string_view> columns, std::string_view text) {
  std::string pattern = "%";
  for (char ch : text) {
    // LIKE reads % and _ as wildcards, so they are escaped to match themselves, and so is the
    // escape character. The text 50%_A becomes the pattern %50\%\_a%.
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += AsciiLower(ch);
  }
  pattern += "%";
  std::string piece;
  Values args;
  // One match in any column is enough. Each column has its own placeholder, so the pattern is
  // bound once for each. LOWER matches the lowering of the pattern above, which covers ASCII
  // letters only.
  for (std::string_view column : columns) {
    if (!piece.empty()) piece += " OR ";
    piece += "LOWER(" + std::string(column) + ") LIKE ? ESCAPE '\\'";
    args.emplace_back(pattern);
  }
  return And(piece, std::move(args));
}

// Stored datetimes carry the zone offset they were written in, so their text does not sort
// by instant across offsets; julianday reads the offset.
Where& Where::AndBefore(std::string_view column, const Time& t) {
  // 10:00+02:00 is 08:00 UTC and so before 09:00+00:00, although its text sorts after it. A NULL
  // column makes the comparison NULL, and the row is left out.
  return And("julianday(" + std::string(column) + ") < julianday(?)", {t.ToStored()});
}

Where& Where::AndAfter(std::string_view column, const Time& t) {
  return And("julianday(" + std::string(column) + ") > julianday(?)", {t.ToStored()});
}

// An expression for the `order` argument of FindAll and FindPage that sorts by the same instants
// AndBefore and AndAfter compare.
std::string InstantOrder(std::string_view column) {
  return "julianday(" + std::string(column) + ")";
}

// Marks the row instead of removing it. A row that is already deleted does not match, so its first
// deletion time stays in the table.
template <class T>
Status SoftDelete(T& record, std::source_location loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  static const std::string sql = "UPDATE " + QuoteIdentifier(Schema<T>::kTable) +
                                 " SET `deleted_at`=? WHERE " + Qualified<T>("id") + " = ? AND " +
                                 Qualified<T>("deleted_at") + " IS NULL";
  const Time now = Time::Now();
  // Kept in a local declared before the statement, because the bound text is not copied.
  const std::string when = now.ToStored();
  WriteTurn turn;
  if (!turn.acquired()) return Status::Error("database is locked");
  Statement st(*conn, sql, loc);
  st.BindText(1, when);
  st.BindInt(2, static_cast<int64_t>(record.ID));
  st.Run();
  status = st.Finish();
  if (status.ok()) record.DeletedAt = now;
  return status;
}

// Marks all matching live rows in one statement. An empty condition matches every live row of the
// table.
template <class T>
Status SoftDeleteWhere(std::string_view condition, const Values& values, std::source_location loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  std::string sql = "UPDATE " + QuoteIdentifier(Schema<T>::kTable) + " SET `deleted_at`=? WHERE ";
  if (!condition.empty()) sql += "(" + std::string(condition) + ") AND ";
  sql += Qualified<T>("deleted_at") + " IS NULL";
  const std::string when = Time::Now().ToStored();
  WriteTurn turn;
  if (!turn.acquired()) return Status::Error("database is locked");
  Statement st(*conn, sql, loc);
  st.BindText(1, when);
  // Parameter 1 is the deletion time in the SET, so the condition's values start at 2.
  st.BindAll(values, 2);
  st.Run();
  return st.Finish();
}

// `value` goes in as a proposal and comes out as what is stored. The first insert of a name wins
// and later ones do nothing, so callers that propose different values all end up with the same
// one.
Status SharedSetting(std::string_view name, std::string& value, std::source_location loc) {
  Status status = Status::Ok();
  Connection* conn = Conn(status);
  if (conn == nullptr) return status;
  {
    Statement st(*conn,
                 "INSERT INTO `settings` (`name`,`value`) VALUES (?,?) ON CONFLICT (`name`) DO "
                 "NOTHING",
                 loc);
    st.BindText(1, name);
    st.BindText(2, value, /*secret=*/true);
    st.Run();
    status = st.Finish();
    if (!status.ok()) return status;
  }
  Statement st(*conn, "SELECT `value` FROM `settings` WHERE `name` = ?", loc);
  st.BindText(1, name);
  std::string stored;
  // Copied out of the statement before Finish, and handed to the caller only on success, so a
  // failed read leaves `value` as it was.
  if (st.Step()) stored = st.Text(0);
  status = st.Finish(/*not_found_when_empty=*/true);
  if (status.ok()) value = std::move(stored);
  return status;
}

// The template bodies are visible only in this source file, so other code can link only to the
// versions instantiated here. A new record type needs its own line below, and a new store template
// its own entry in the macro.
#define TARNWELL_STORE_INSTANTIATE(T)                                                             \
  template Status Insert<T>(T&, std::source_location);                                            \
  template Status Save<T>(T&, std::source_location);                                              \
  template Status First<T>(T&, std::string_view, const Values&, const Preloads&,                  \
                           std::source_location);                                                 \
  template Status FirstByID<T>(T&, const Value&, const Preloads&, std::source_location);          \
  template Status FindAll<T>(std::vector<T>&, std::string_view, const Values&, std::string_view,  \
                             const Preloads&, std::source_location);                              \
  template Status FindPage<T>(std::vector<T>&, std::string_view, const Values&, std::string_view, \
                              uint64_t, uint64_t, const Preloads&, std::source_location);         \
  template Status Count<T>(uint64_t&, std::string_view, const Values&, std::source_location);     \
  template Status CountPer<T>(std::vector<std::pair<uint64_t, uint64_t>>&, std::string_view,      \
                              const std::vector<uint64_t>&, std::string_view, const Values&,      \
                              std::source_location);                                              \
  template Status SoftDelete<T>(T&, std::source_location);                                        \
  template Status SoftDeleteWhere<T>(std::string_view, const Values&, std::source_location);

TARNWELL_STORE_INSTANTIATE(User)
TARNWELL_STORE_INSTANTIATE(Project)
TARNWELL_STORE_INSTANTIATE(ProjectMember)
TARNWELL_STORE_INSTANTIATE(Task)
TARNWELL_STORE_INSTANTIATE(Subtask)
TARNWELL_STORE_INSTANTIATE(Comment)
TARNWELL_STORE_INSTANTIATE(Label)
TARNWELL_STORE_INSTANTIATE(FileUpload)

#undef TARNWELL_STORE_INSTANTIATE

}  // namespace tarnwell::models
