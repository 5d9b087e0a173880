// SQLite's reading of a text as an integer, which the PostgreSQL driver reproduces; the
// quoting of names and texts in the SQL that the store writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/driver.h"
#include "models/schema.h"

namespace tarnwell::models {
namespace {

// Checks by tables of inputs and expected results which texts and reals count as integers and how
// names and texts are quoted for SQL, then tries the quoting on a live SQLite. In the integer
// tests std::nullopt stands for input that must not be read as an integer. The quoting is checked
// first on names collected from the schema declarations, then on hand-written ones that contain
// quote characters. The last test creates, looks up and drops a table under each awkward name in
// an in-memory database; the others only call free functions.
TEST(IntegerOfText, ReadsWhatSqliteReadsAsAnInteger) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  for (const Case& c : {
           // A fraction or exponent is accepted as long as the value is whole: 120e-1 is 12 and
           // .5e1 is 5, but 12.5 gives nothing. Space may surround the number but not split it.
           // Trailing characters rule out the whole text, so 12abc is not cut down to 12, and one
           // past either kind of limit, as in 9223372036854775808, is refused rather than clamped.
           Case{"12", 12},
           Case{"012", 12},
           Case{"+12", 12},
           Case{"-12", -12},
           Case{" 12", 12},
           Case{"12 \t\n", 12},
           Case{"12.0", 12},
           Case{"12.", 12},
           Case{".5e1", 5},
           Case{"1e1", 10},
           Case{"1E+1", 10},
           Case{"120e-1", 12},
           Case{"0", 0},
           Case{"-0", 0},
           Case{"9223372036854775807", INT64_MAX},
           Case{"-9223372036854775808", INT64_MIN},
           Case{"12abc", std::nullopt},
           Case{"12.5", std::nullopt},
           Case{"0x0c", std::nullopt},
           Case{"1e30", std::nullopt},
           Case{"1e", std::nullopt},
           Case{"e1", std::nullopt},
           Case{".", std::nullopt},
           Case{"", std::nullopt},
           Case{" ", std::nullopt},
           Case{"1 2", std::nullopt},
           Case{"inf", std::nullopt},
           Case{"nan", std::nullopt},
           Case{"9223372036854775808", std::nullopt},
           Case{"1 OR 1=1", std::nullopt},
           Case{"--1", std::nullopt},
           Case{"1_000", std::nullopt},
       }) {
    EXPECT_EQ(IntegerOfText(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(IntegerOfReal, OnlyWholeNumbersInRange) {
  EXPECT_EQ(IntegerOfReal(10.0), 10);
  EXPECT_EQ(IntegerOfReal(-3.0), -3);
  EXPECT_EQ(IntegerOfReal(10.5), std::nullopt);
  // 2^63 has an exact double but is one more than INT64_MAX, so it must be refused; its negative
  // is exactly INT64_MIN and is accepted.
  EXPECT_EQ(IntegerOfReal(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(IntegerOfReal(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(IntegerOfReal(1.0 / 0.0), std::nullopt);
}

// Every name the schema declares: tables, columns, foreign keys, indexes.
template <class T>
void AddNames(std::vector<std::string_view>& names) {
  using S = schema::Schema<T>;
  // The list holds views, not copies, so the schema's names must outlive it.
  names.push_back(S::kTable);
  for (const auto& c : S::kColumns) names.push_back(c.name);
  for (const auto& fk : S::kForeignKeys) names.insert(names.end(), {fk.name, fk.column});
  for (const auto& index : S::kIndexes) names.insert(names.end(), {index.name, index.column});
}

// Eight record types go through AddNames; the table linking tasks and labels is described by a
// value instead of a type, so its parts are added by hand. A further record type is covered only
// once it is listed here.
std::vector<std::string_view> SchemaNames() {
  std::vector<std::string_view> names;
  AddNames<User>(names);
  AddNames<Project>(names);
  AddNames<ProjectMember>(names);
  AddNames<Task>(names);
  AddNames<Subtask>(names);
  AddNames<Comment>(names);
  AddNames<Label>(names);
  AddNames<FileUpload>(names);
  const auto& link = schema::kTaskLabels;
  names.push_back(link.name);
  for (const auto& c : link.columns) names.push_back(c.name);
  for (const auto& fk : link.foreign_keys) names.insert(names.end(), {fk.name, fk.column});
  for (const auto& index : link.indexes) names.insert(names.end(), {index.name, index.column});
  return names;
}

// The statements name the schema's tables and columns in backticks as they always have:
// no name of the schema holds a quote character that would be doubled.
TEST(QuoteIdentifier, SchemaNamesAreQuotedAsTheyAre) {
  const auto names = SchemaNames();
  // Keeps the loop from passing on a nearly empty list. The count includes repeats, since a column
  // name is added again for each table, key or index that uses it.
  ASSERT_GT(names.size(), 60u);
  for (std::string_view name : names) {
    EXPECT_EQ(QuoteIdentifier(name), "`" + std::string(name) + "`");
    EXPECT_EQ(QuoteIdentifier(name, '"'), "\"" + std::string(name) + "\"");
  }
}

// Only the quote character in use is doubled; the other one is ordinary content. A name of two
// backticks becomes six: one to open, two for each backtick and one to close.
TEST(QuoteIdentifier, DoublesOnlyItsOwnQuoteCharacter) {
  struct Case {
    std::string name;
    char quote;
    std::string want;
  };
  for (const Case& c : {
           Case{"tasks", '`', "`tasks`"},
           Case{"", '`', "``"},
           Case{"a`b", '`', "`a``b`"},
           Case{"``", '`', "``````"},
           Case{"a\"b'c", '`', "`a\"b'c`"},
           Case{"sqlite_stat1", '"', "\"sqlite_stat1\""},
           Case{"my \"table\"", '"', "\"my \"\"table\"\"\""},
           Case{"a`b", '"', "\"a`b\""},
       }) {
    EXPECT_EQ(QuoteIdentifier(c.name, c.quote), c.want) << c.name;
  }
}

TEST(SqlLiteral, DoublesSingleQuotesOnly) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Two single quotes also become six. Double quotes, backticks and the question mark pass through
  // unchanged.
  for (const Case& c : {
           Case{"", "''"},
           Case{"todo", "'todo'"},
           Case{"it's", "'it''s'"},
           Case{"''", "''''''"},
           Case{"a\"b`c?", "'a\"b`c?'"},
       }) {
    EXPECT_EQ(SqlLiteral(c.text), c.want) << c.text;
  }
}

// SQLite reads the doubled quote back as one: the name it stores is the name quoted.
TEST(QuoteIdentifier, SqliteStoresTheNameThatWasQuoted) {
  std::string error;
  auto conn = OpenSqlite(":memory:", error);
  ASSERT_NE(conn, nullptr) << error;
  for (const std::string name : {"plain", "a`b", "a\"b", "x'y", "with space", "``"}) {
    for (char quote : {'`', '"'}) {
      SCOPED_TRACE(name + " in " + quote);
      const std::string create = "CREATE TABLE " + QuoteIdentifier(name, quote) + " (v)";
      Cursor* st = conn->Prepare(create, error);
      ASSERT_NE(st, nullptr) << error;
      ASSERT_EQ(st->Next(error), Cursor::Step::kDone) << error;
      st->Reset();
      Cursor* read = conn->Prepare("SELECT name FROM sqlite_master WHERE type = 'table'", error);
      ASSERT_NE(read, nullptr) << error;
      // Each round drops its table at the end, so the table just created is the only one and the
      // first row must be it.
      ASSERT_EQ(read->Next(error), Cursor::Step::kRow) << error;
      EXPECT_EQ(read->Text(0), name);
      // The SELECT was stepped only to its first row and is still reading; SQLite refuses to drop
      // a table while that goes on.
      read->Reset();
      Cursor* drop = conn->Prepare("DROP TABLE " + QuoteIdentifier(name, quote), error);
      ASSERT_NE(drop, nullptr) << error;
      ASSERT_EQ(drop->Next(error), Cursor::Step::kDone) << error;
      drop->Reset();
    }
  }
}

}  // namespace
}  // namespace tarnwell::models
