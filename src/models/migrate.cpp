// Start-up migration: creates missing tables, adds missing columns, foreign keys and
// indexes, and rebuilds a table whose columns differ from the records (SQLite cannot alter a
// column in place). Rows, ids and the id high-water marks are kept; what the records do not
// name is left alone.
#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/schema.h"

namespace tarnwell::models {

namespace {

using schema::Decl;

struct ColumnDef {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_sql;  // as written in the definition
  std::optional<std::string> default_value;
  bool is_text = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  // Record tables: the first column is `id` integer PRIMARY KEY AUTOINCREMENT. Link tables:
  // a composite primary key over all columns.
  bool autoincrement_id = false;
  std::vector<std::string> primary_key;
  std::vector<schema::ForeignKey> foreign_keys;
  std::vector<schema::Index> indexes;
};

template <class T>
TableDef RecordTable() {
  using S = schema::Schema<T>;
  TableDef t;
  t.name = S::kTable;
  t.autoincrement_id = true;
  for (const auto& c : S::kColumns) {
    ColumnDef d;
    d.name = c.name;
    d.type = schema::DeclName(c.decl);
    d.not_null = c.not_null;
    d.is_text = c.decl == Decl::kText;
    if (c.default_value) {
      d.default_value = std::string(*c.default_value);
      d.default_sql = d.is_text ? "\"" + *d.default_value + "\"" : *d.default_value;
    }
    t.columns.push_back(std::move(d));
  }
  t.foreign_keys.assign(S::kForeignKeys.begin(), S::kForeignKeys.end());
  t.indexes.assign(S::kIndexes.begin(), S::kIndexes.end());
  return t;
}

TableDef LinkTableDef(const schema::LinkTable& link) {
  TableDef t;
  t.name = link.name;
  for (const auto& c : link.columns) {
    ColumnDef d;
    d.name = c.name;
    d.type = schema::DeclName(c.decl);
    t.columns.push_back(d);
    t.primary_key.emplace_back(c.name);
  }
  t.foreign_keys.assign(link.foreign_keys.begin(), link.foreign_keys.end());
  t.indexes.assign(link.indexes.begin(), link.indexes.end());
  return t;
}

// In the order of creation: a table comes after the tables its foreign keys name.
std::vector<TableDef> Tables() {
  return {RecordTable<User>(),    RecordTable<Project>(), RecordTable<ProjectMember>(),
          RecordTable<Task>(),    RecordTable<Label>(),   LinkTableDef(schema::kTaskLabels),
          RecordTable<Subtask>(), RecordTable<Comment>(), RecordTable<FileUpload>()};
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

std::string ColumnSql(const ColumnDef& c, bool primary_key) {
  std::string out = QuoteIdentifier(c.name) + " " + c.type;
  if (primary_key) out += " PRIMARY KEY AUTOINCREMENT";
  if (c.not_null) out += " NOT NULL";
  if (c.default_sql) out += " DEFAULT " + *c.default_sql;
  return out;
}

std::string ForeignKeySql(const schema::ForeignKey& fk) {
  return "CONSTRAINT " + QuoteIdentifier(fk.name) + " FOREIGN KEY (" + QuoteIdentifier(fk.column) +
         ") REFERENCES " + QuoteIdentifier(fk.ref_table) + "(`id`)";
}

// What an existing table holds.
struct ExistingColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_sql;
  int pk = 0;
};

struct ExistingForeignKey {
  int id = 0;
  std::string table;
  std::vector<std::string> from;
  std::vector<std::string> to;  // empty texts when the key names no column
  std::string on_update;
  std::string on_delete;
};

struct Existing {
  std::string sql;
  std::vector<ExistingColumn> columns;
  std::vector<ExistingForeignKey> foreign_keys;
  std::vector<std::string> indexes;

  const ExistingColumn* Find(std::string_view name) const {
    for (const auto& c : columns) {
      if (SameName(c.name, name)) return &c;
    }
    return nullptr;
  }
};

std::string ColumnText(const Statement& st, int i) { return std::string(st.Text(i)); }

std::optional<std::string> ColumnOptText(const Statement& st, int i) {
  if (st.IsNull(i)) return std::nullopt;
  return ColumnText(st, i);
}

Status Query(Connection& conn, std::string_view sql, const Values& values,
             const std::function<void(const Statement&)>& row) {
  Statement st(conn, sql, std::source_location::current());
  st.BindAll(values);
  while (st.Step()) row(st);
  return st.Finish();
}

Status Inspect(Connection& conn, const std::string& table, bool& exists, Existing& out) {
  exists = false;
  Status s = Query(conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table},
                   [&](const Statement& st) {
                     exists = true;
                     out.sql = ColumnText(st, 0);
                   });
  if (!s.ok() || !exists) return s;
  s = Query(conn,
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid",
            {table}, [&](const Statement& st) {
              ExistingColumn c;
              c.name = ColumnText(st, 0);
              c.type = ColumnText(st, 1);
              c.not_null = st.Int(2) != 0;
              c.default_sql = ColumnOptText(st, 3);
              c.pk = static_cast<int>(st.Int(4));
              out.columns.push_back(std::move(c));
            });
  if (!s.ok()) return s;
  s = Query(conn,
            "SELECT id, \"table\", \"from\", \"to\", on_update, on_delete "
            "FROM pragma_foreign_key_list(?) ORDER BY id, seq",
            {table}, [&](const Statement& st) {
              int id = static_cast<int>(st.Int(0));
              if (out.foreign_keys.empty() || out.foreign_keys.back().id != id) {
                ExistingForeignKey fk;
                fk.id = id;
                fk.table = ColumnText(st, 1);
                fk.on_update = ColumnText(st, 4);
                fk.on_delete = ColumnText(st, 5);
                out.foreign_keys.push_back(std::move(fk));
              }
              out.foreign_keys.back().from.push_back(ColumnText(st, 2));
              out.foreign_keys.back().to.push_back(ColumnText(st, 3));
            });
  if (!s.ok()) return s;
  return Query(conn, "SELECT name FROM pragma_index_list(?)", {table},
               [&](const Statement& st) { out.indexes.push_back(ColumnText(st, 0)); });
}

// A default as a value: quotes of a string literal removed, so that 'member' and "member"
// count as the same default.
std::optional<std::string> DefaultValue(const std::optional<std::string>& sql) {
  if (!sql) return std::nullopt;
  std::string s = *sql;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  if (SameName(s, "NULL")) return std::nullopt;
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    const char q = s.front();
    std::string inner;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      inner += s[i];
      if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
    }
    return inner;
  }
  return s;
}

bool ColumnDiffers(const ColumnDef& want, const ExistingColumn& have) {
  return !SameName(want.type, have.type) || want.not_null != have.not_null ||
         want.default_value != DefaultValue(have.default_sql);
}

bool HasForeignKey(const Existing& existing, const schema::ForeignKey& fk) {
  for (const auto& have : existing.foreign_keys) {
    if (have.from.size() == 1 && SameName(have.from[0], fk.column) &&
        SameName(have.table, fk.ref_table) && (have.to[0].empty() || SameName(have.to[0], "id"))) {
      return true;
    }
  }
  return false;
}

bool IsOurForeignKey(const TableDef& t, const ExistingForeignKey& have) {
  for (const auto& fk : t.foreign_keys) {
    if (have.from.size() == 1 && SameName(have.from[0], fk.column) &&
        SameName(have.table, fk.ref_table) && (have.to[0].empty() || SameName(have.to[0], "id"))) {
      return true;
    }
  }
  return false;
}

bool PrimaryKeyDiffers(const TableDef& t, const Existing& existing) {
  if (t.autoincrement_id) {
    const ExistingColumn* id = existing.Find("id");
    int pk_columns = 0;
    for (const auto& c : existing.columns) pk_columns += c.pk > 0 ? 1 : 0;
    return id == nullptr || id->pk != 1 || pk_columns != 1 ||
           Lower(existing.sql).find("autoincrement") == std::string::npos;
  }
  for (size_t i = 0; i < t.primary_key.size(); ++i) {
    const ExistingColumn* c = existing.Find(t.primary_key[i]);
    if (c == nullptr || c->pk != static_cast<int>(i + 1)) return true;
  }
  return false;
}

// The value that a NOT NULL column without a default gets in rows that had none.
std::string ZeroLiteral(const ColumnDef& c) {
  if (c.default_sql) return *c.default_sql;
  return c.type == "integer" ? "0" : "''";
}

std::string CreateTableSql(const TableDef& t, const std::string& name,
                           const std::vector<std::string>& extra_columns,
                           const std::vector<std::string>& extra_constraints) {
  std::string sql = "CREATE TABLE " + QuoteIdentifier(name) + " (";
  bool first = true;
  auto add = [&](const std::string& part) {
    if (!first) sql += ",";
    sql += part;
    first = false;
  };
  for (size_t i = 0; i < t.columns.size(); ++i) {
    add(ColumnSql(t.columns[i], t.autoincrement_id && i == 0));
  }
  for (const auto& c : extra_columns) add(c);
  if (!t.primary_key.empty()) {
    std::string pk = "PRIMARY KEY (";
    for (size_t i = 0; i < t.primary_key.size(); ++i) {
      if (i > 0) pk += ",";
      pk += QuoteIdentifier(t.primary_key[i]);
    }
    add(pk + ")");
  }
  for (const auto& fk : t.foreign_keys) add(ForeignKeySql(fk));
  for (const auto& c : extra_constraints) add(c);
  return sql + ")";
}

Status CreateIndexes(Connection& conn, const TableDef& t, const std::vector<std::string>& have) {
  for (const auto& index : t.indexes) {
    bool present = std::any_of(have.begin(), have.end(),
                               [&](const std::string& n) { return SameName(n, index.name); });
    if (present) continue;
    std::string sql = std::string(index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                      QuoteIdentifier(index.name) + " ON " + QuoteIdentifier(t.name) + "(" +
                      QuoteIdentifier(index.column) + ")";
    Status s = Exec(conn, sql, {}, std::source_location::current());
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

// SQLite's table rebuild: new table, copy, drop, rename, then the table's own indexes and
// triggers again, all in one transaction. The id high-water mark is carried over so that ids
// of soft-deleted rows are never given out again.
Status RebuildTable(Connection& conn, const TableDef& t, const Existing& existing) {
  const std::string temp = t.name + "__rebuild";
  std::vector<std::string> extra_columns;
  std::vector<std::string> copy_to, copy_from;
  for (const auto& want : t.columns) {
    const ExistingColumn* have = existing.Find(want.name);
    if (have != nullptr) {
      copy_to.push_back(QuoteIdentifier(want.name));
      copy_from.push_back(want.not_null ? "COALESCE(" + QuoteIdentifier(have->name) + "," +
                                              ZeroLiteral(want) + ")"
                                        : QuoteIdentifier(have->name));
    } else if (want.not_null && !want.default_sql) {
      copy_to.push_back(QuoteIdentifier(want.name));
      copy_from.push_back(ZeroLiteral(want));
    }
  }
  for (const auto& have : existing.columns) {
    bool ours = std::any_of(t.columns.begin(), t.columns.end(),
                            [&](const ColumnDef& c) { return SameName(c.name, have.name); });
    if (ours) continue;
    std::string def = QuoteIdentifier(have.name);
    if (!have.type.empty()) def += " " + have.type;
    if (have.not_null) def += " NOT NULL";
    if (have.default_sql) def += " DEFAULT " + *have.default_sql;
    extra_columns.push_back(def);
    copy_to.push_back(QuoteIdentifier(have.name));
    copy_from.push_back(QuoteIdentifier(have.name));
  }
  std::vector<std::string> extra_constraints;
  for (const auto& have : existing.foreign_keys) {
    if (IsOurForeignKey(t, have)) continue;
    std::string fk = "FOREIGN KEY (";
    bool named_columns = true;
    for (size_t i = 0; i < have.from.size(); ++i) {
      if (i > 0) fk += ",";
      fk += QuoteIdentifier(have.from[i]);
      if (have.to[i].empty()) named_columns = false;
    }
    fk += ") REFERENCES " + QuoteIdentifier(have.table);
    if (named_columns) {
      fk += "(";
      for (size_t i = 0; i < have.to.size(); ++i) {
        if (i > 0) fk += ",";
        fk += QuoteIdentifier(have.to[i]);
      }
      fk += ")";
    }
    if (!have.on_update.empty() && have.on_update != "NO ACTION") {
      fk += " ON UPDATE " + have.on_update;
    }
    if (!have.on_delete.empty() && have.on_delete != "NO ACTION") {
      fk += " ON DELETE " + have.on_delete;
    }
    extra_constraints.push_back(fk);
  }

  const auto loc = std::source_location::current();
  Status s = Exec(conn, "BEGIN", {}, loc);
  if (!s.ok()) return s;
  auto fail = [&](Status status) {
    // The failure that stopped the migration is the one reported.
    (void)Exec(conn, "ROLLBACK", {}, loc);
    (void)Exec(conn, "PRAGMA legacy_alter_table = OFF", {}, loc);
    return status;
  };

  bool has_sequence = false;
  std::optional<int64_t> saved_seq;
  s = Query(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'",
            {}, [&](const Statement&) { has_sequence = true; });
  if (!s.ok()) return fail(s);
  if (has_sequence) {
    s = Query(conn, "SELECT seq FROM sqlite_sequence WHERE name = ?", {t.name},
              [&](const Statement& st) { saved_seq = st.Int(0); });
    if (!s.ok()) return fail(s);
  }
  std::vector<std::string> objects;
  s = Query(conn,
            "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') "
            "AND sql IS NOT NULL ORDER BY type, name",
            {t.name}, [&](const Statement& st) { objects.push_back(ColumnText(st, 0)); });
  if (!s.ok()) return fail(s);

  std::string copy = "INSERT INTO " + QuoteIdentifier(temp) + " (";
  std::string select = ") SELECT ";
  for (size_t i = 0; i < copy_to.size(); ++i) {
    if (i > 0) {
      copy += ",";
      select += ",";
    }
    copy += copy_to[i];
    select += copy_from[i];
  }
  copy += select + " FROM " + QuoteIdentifier(t.name);

  const std::string create = CreateTableSql(t, temp, extra_columns, extra_constraints);
  const std::string drop = "DROP TABLE " + QuoteIdentifier(t.name);
  const std::string rename =
      "ALTER TABLE " + QuoteIdentifier(temp) + " RENAME TO " + QuoteIdentifier(t.name);
  // The legacy rename leaves views and triggers that name the table as they are: they name
  // the old table's name, which the renamed table takes over.
  for (const std::string* sql : {&create, static_cast<const std::string*>(&copy), &drop}) {
    s = Exec(conn, *sql, {}, loc);
    if (!s.ok()) return fail(s);
  }
  for (const char* sql : {"PRAGMA legacy_alter_table = ON"}) {
    s = Exec(conn, sql, {}, loc);
    if (!s.ok()) return fail(s);
  }
  s = Exec(conn, rename, {}, loc);
  if (!s.ok()) return fail(s);
  s = Exec(conn, "PRAGMA legacy_alter_table = OFF", {}, loc);
  if (!s.ok()) return fail(s);
  for (const auto& sql : objects) {
    s = Exec(conn, sql, {}, loc);
    if (!s.ok()) return fail(s);
  }
  if (saved_seq) {
    std::optional<int64_t> current;
    s = Query(conn, "SELECT seq FROM sqlite_sequence WHERE name = ?", {t.name},
              [&](const Statement& st) { current = st.Int(0); });
    if (!s.ok()) return fail(s);
    const int64_t seq = std::max(*saved_seq, current.value_or(0));
    s = Exec(conn, "DELETE FROM sqlite_sequence WHERE name = ?", {t.name}, loc);
    if (s.ok()) {
      s = Exec(conn, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", {t.name, seq}, loc);
    }
    if (!s.ok()) return fail(s);
  }
  s = Exec(conn, "COMMIT", {}, loc);
  if (!s.ok()) return fail(s);
  return Status::Ok();
}

Status MigrateTable(Connection& conn, const TableDef& t) {
  bool exists = false;
  Existing existing;
  Status s = Inspect(conn, t.name, exists, existing);
  if (!s.ok()) return s;
  if (!exists) {
    s = Exec(conn, CreateTableSql(t, t.name, {}, {}), {}, std::source_location::current());
    if (!s.ok()) return s;
    return CreateIndexes(conn, t, {});
  }

  bool rebuild = PrimaryKeyDiffers(t, existing);
  std::vector<const ColumnDef*> missing;
  for (const auto& want : t.columns) {
    const ExistingColumn* have = existing.Find(want.name);
    if (have == nullptr) {
      // ADD COLUMN cannot add a NOT NULL column without a default.
      if (want.not_null && !want.default_sql) rebuild = true;
      missing.push_back(&want);
    } else if (ColumnDiffers(want, *have)) {
      rebuild = true;
    }
  }
  for (const auto& fk : t.foreign_keys) {
    if (!HasForeignKey(existing, fk)) rebuild = true;
  }

  if (rebuild) {
    s = RebuildTable(conn, t, existing);
    if (!s.ok()) return s;
    // The rebuild re-created the table's own indexes; read their names again.
    Existing after;
    s = Inspect(conn, t.name, exists, after);
    if (!s.ok()) return s;
    return CreateIndexes(conn, t, after.indexes);
  }
  for (const ColumnDef* c : missing) {
    s = Exec(conn, "ALTER TABLE " + QuoteIdentifier(t.name) + " ADD COLUMN " + ColumnSql(*c, false),
             {}, std::source_location::current());
    if (!s.ok()) return s;
  }
  return CreateIndexes(conn, t, existing.indexes);
}

}  // namespace

Status Migrate(Connection& conn) {
  for (const TableDef& t : Tables()) {
    Status s = MigrateTable(conn, t);
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace tarnwell::models
