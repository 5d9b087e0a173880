// JSON for the API: a writer that produces the exact bytes clients see, and a reader that
// reports failures with the exact texts that binding errors carry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::json {

// Appends compact JSON to a caller-owned buffer. Strings are escaped as clients expect:
// <, > and & as \u003c, \u003e, \u0026; U+2028/U+2029 escaped; invalid UTF-8 as \ufffd.
// Commas are inserted automatically between values of an object or array.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // The key of the next member; the value follows with one of the calls below.
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(int64_t value);
  JsonWriter& Uint(uint64_t value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // Already-rendered JSON, written as one value.
  JsonWriter& Raw(std::string_view json);

  std::string& buffer() { return out_; }

 private:
  void BeforeValue();

  std::string& out_;
  // One entry per open container: true until its first element has been written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Appends `value` as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view value);

// A parsed JSON value. Numbers keep their source text so that range checks and error texts
// can use it exactly; object members keep their order (duplicates included).
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;
  // Frees nested values without recursion: the reader accepts 10000 levels of nesting,
  // and a recursive teardown of that depth could exhaust a worker thread's stack. (A copy
  // still recurses: move deep values instead.)
  ~JsonValue();

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;              // kString: the decoded string; kNumber: the literal as written
  std::vector<JsonValue> items;  // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in source order
};

// The name of a value's kind as error texts write it: "string", "number", "bool", "array",
// "object", "null".
std::string_view JsonKindName(JsonValue::Kind kind);

struct JsonParseResult {
  bool ok = false;
  JsonValue value;
  // On failure, the reader's text: "EOF" (nothing but blanks), "unexpected EOF" (the input
  // ends inside the value), or "invalid character 'x' looking for beginning of value" and
  // the other syntax messages. Nesting deeper than 10000 levels is a syntax error too.
  std::string error;
};

// Reads the first JSON value of `input`; whatever follows it is ignored.
JsonParseResult ParseJson(std::string_view input);

// Receives the members of a top-level object one at a time, in source order, instead of a
// tree: a request body costs memory for the values it binds, not for everything it holds.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // Whether the value of the member `key` is wanted; one that is not is checked, not built.
  virtual bool Wants(std::string_view key) = 0;
  // A wanted member's value, built one level deep: a nested array or object has its kind
  // but not its contents. The sink may move from it.
  virtual void Member(std::string_view key, JsonValue& value) = 0;
};

// Reads like ParseJson, with the same errors, but the result keeps only the kind of the
// value: the members of a top-level object go to `sink`, and the contents of containers
// are checked without being built. The sink may be given members before a syntax error is
// found further on.
JsonParseResult ParseJsonMembers(std::string_view input, MemberSink& sink);

}  // namespace tarnwell::json
