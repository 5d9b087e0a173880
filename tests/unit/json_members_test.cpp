// Binding a body as it is read (ParseJsonMembers) against binding the tree ParseJson builds:
// the same record and the same error text for every body, those of a table and the fuzz
// seeds; and the shapes that only cost memory are checked without being built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/binding.h"
#include "json/json.h"

namespace tarnwell::json {
namespace {

// One field for each kind the schema binds here: text, unsigned, signed, and the optional form of
// both integers, so both binding paths go through the same set of conversions.
struct Record {
  std::string Title;
  std::string Email;
  uint64_t Count = 0;
  int64_t Position = 7;  // not zero: a null must leave it as it was
  std::optional<uint64_t> OwnerID;
  std::optional<int64_t> Offset;

  // Built once, on first use, and handed out by reference. ExpectSameBinding repeats the name
  // "MembersRequest" by hand for the tree path, so change both together.
  static const BindSchema<Record>& Schema() {
    static const BindSchema<Record> k{"MembersRequest",
                                      {
                                          {"Title", "title", &Record::Title, "required"},
                                          {"Email", "email", &Record::Email, "email"},
                                          {"Count", "count", &Record::Count, ""},
                                          {"Position", "position", &Record::Position, ""},
                                          {"OwnerID", "owner_id", &Record::OwnerID, ""},
                                          {"Offset", "offset", &Record::Offset, ""},
                                      }};
    return k;
  }
};

// Flattens a record into one line so that a single comparison covers all the fields. An empty
// optional prints as "-", which keeps it apart from a stored 0. A field added to Record must be
// added here too, or a difference in it goes unnoticed.
std::string Describe(const Record& r) {
  std::ostringstream out;
  out << "title=" << r.Title << " email=" << r.Email << " count=" << r.Count
      << " position=" << r.Position << " owner=" << (r.OwnerID ? std::to_string(*r.OwnerID) : "-")
      << " offset=" << (r.Offset ? std::to_string(*r.Offset) : "-");
  return out.str();
}

// Binds `body` both ways and compares.
void ExpectSameBinding(const std::string& body) {
  Record streamed;
  const Status streamed_status = Bind(body, streamed);

  // A second fresh record, so that nothing the streamed path stored can hide a difference.
  Record tree;
  Status tree_status = Status::Ok();
  JsonParseResult parsed = ParseJson(body);
  if (!parsed.ok) {
    tree_status = Status::Error(parsed.error);
  } else {
    // Bind takes the text and the record directly. The tree path does the same work in steps:
    // parse, erase the field types for this record, then bind the parsed value.
    auto fields = EraseFields(Record::Schema(), tree);
    tree_status = BindValue(parsed.value, "MembersRequest", fields, true);
  }
  // Bodies can be 20000 bytes long, so failure output shows just the first 200.
  EXPECT_EQ(streamed_status.ok(), tree_status.ok()) << body.substr(0, 200);
  EXPECT_EQ(streamed_status.message(), tree_status.message()) << body.substr(0, 200);
  // This asks whether the text parsed, not whether it bound. When a value has the wrong type, both
  // paths must still leave the same fields filled in.
  if (parsed.ok) {
    EXPECT_EQ(Describe(streamed), Describe(tree)) << body.substr(0, 200);
  } else {
    // After a syntax error the streamed record must equal a fresh one, Position still 7, even when
    // good members came before the error, as in {"title":"a","count":1 with its end cut off.
    EXPECT_EQ(Describe(streamed), Describe(Record())) << "a failed read stored";
  }
}

TEST(JsonMembersTest, BindingAsReadEqualsBindingTheTree) {
  // The number 18446744073709551616 is 2^64, one more than uint64_t holds. The long bodies sit on
  // the nesting limit: 10000 arrays are the deepest allowed, 10001 are one too many, and the last
  // body reaches 10000 by adding one object around 9999 arrays.
  const std::vector<std::string> bodies = {
      "",
      "   ",
      "null",
      "{}",
      "[]",
      "\"text\"",
      "12",
      "true",
      R"({"title":"a"})",
      R"({"title":"a","title":"b"})",
      R"({"title":"a","title":null})",
      R"({"Title":"case","title":"exact"})",
      R"({"TITLE":"folded"})",
      R"({"title":"a","count":1,"count":"x","count":2})",
      R"({"title":"a","count":[1,2],"position":{"x":1}})",
      R"({"title":"a","position":null,"owner_id":3,"owner_id":null,"offset":-4})",
      R"({"title":"a","count":-1})",
      R"({"title":"a","count":1.5,"position":1e3})",
      R"({"title":"a","count":18446744073709551616})",
      R"({"title":"a","email":"not an address"})",
      R"({"title":"a","email":"a@example.com","x":[1,{"y":[[]]}],"z":{"title":"inner"}})",
      R"({"title":"\u00e9\ud83d\ude00\ud800x\n","email":"a@example.com"})",
      R"({"title":true})",
      R"({"title":"a",})",
      R"({"title":"a","count":1)",
      R"({"title":"a"} trailing)",
      R"({"title":"a","x":[1,2,}])",
      R"({"title":"a","x":"\q"})",
      R"({"x":[1,1,1],"title":"late"})",
      R"([{"title":"a"}])",
      R"({"title":"a","count":1,"bad")",
      "{\"title\":\"a\",\"x\":\"\x01\"}",
      "{\"title\":\"\xff\xfe\"}",
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(10001, '['),
      "{\"x\":" + std::string(9999, '[') + std::string(9999, ']') + ",\"title\":\"deep\"}",
  };
  for (const auto& body : bodies) ExpectSameBinding(body);
}

TEST(JsonMembersTest, TheFuzzSeedsBindTheSameWays) {
  const std::filesystem::path dir = TARNWELL_JSON_CORPUS;
  // Stops here when the corpus is missing, because the directory_iterator below would throw.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  // Counts the files so that an empty directory fails the test instead of passing with nothing
  // compared. Prefixes stop at 199 bytes, which bounds the work per seed.
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    ExpectSameBinding(body);
    // Cut short anywhere, the two still agree (every prefix is some syntax error or a value).
    for (size_t n = 0; n < body.size() && n < 200; ++n) ExpectSameBinding(body.substr(0, n));
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

// Counts what the sink is given.
class CountingSink : public MemberSink {
 public:
  // Refuses all keys but "want". The count goes up before the answer, so refused keys are counted
  // too.
  bool Wants(std::string_view key) override {
    ++asked;
    return key == "want";
  }
  // The key is a view, so it is copied into a string to be kept. The sum of items and members
  // shows whether a container arrived with contents.
  void Member(std::string_view key, JsonValue& value) override {
    keys.emplace_back(key);
    kinds.push_back(value.kind);
    nested_items += value.items.size() + value.members.size();
  }
  int asked = 0;
  std::vector<std::string> keys;
  std::vector<JsonValue::Kind> kinds;
  size_t nested_items = 0;
};

// The top-level keys are skip, want, want, skip, want: five questions and three deliveries, with
// repeated keys delivered one by one in text order.
TEST(JsonMembersTest, OnlyWantedMembersReachTheSinkOneLevelDeep) {
  CountingSink sink;
  JsonParseResult r = ParseJsonMembers(
      R"({"skip":[1,2,3],"want":[{"a":1},[2]],"want":{"b":[]},"skip":{"want":1},"want":"s"})",
      sink);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.kind, JsonValue::Kind::kObject);
  // What the sink received is not also kept in the result, which carries just the kind of the
  // outer value.
  EXPECT_TRUE(r.value.members.empty());
  EXPECT_EQ(sink.asked, 5);  // the top-level keys only, not the nested "want"
  EXPECT_EQ(sink.keys, (std::vector<std::string>{"want", "want", "want"}));
  EXPECT_EQ(sink.kinds,
            (std::vector<JsonValue::Kind>{JsonValue::Kind::kArray, JsonValue::Kind::kObject,
                                          JsonValue::Kind::kString}));
  EXPECT_EQ(sink.nested_items, 0u);  // a container's contents are checked, never built

  // A top-level array has no members, so the sink is never asked and the elements are dropped
  // after checking.
  CountingSink arrays;
  JsonParseResult a = ParseJsonMembers("[1,[],{},\"x\"]", arrays);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.kind, JsonValue::Kind::kArray);
  EXPECT_TRUE(a.value.items.empty());
  EXPECT_EQ(arrays.asked, 0);
}

}  // namespace
}  // namespace tarnwell::json
