// The JSON reader and the request binding, on any bytes as a request body.
//
// Checks beyond "no crash": a successful binding leaves every rule satisfied; text that was
// bound round-trips through the writer and the reader unchanged (when it is valid UTF-8);
// the reader's verdict on the body does not depend on what follows the first value; binding
// as the body is read gives the same record and error as binding the whole parsed tree.
#include <cstdint>
#include <optional>
#include <string>

#include "json/binding.h"
#include "json/json.h"
#include "support.h"

namespace {

using tarnwell::fuzz::Printable;
namespace json = tarnwell::json;
using tarnwell::Status;

struct Record {
  std::string Title;
  std::string Email;
  std::string Password;
  uint64_t Count = 0;
  int64_t Position = 0;
  std::optional<uint64_t> OwnerID;
  std::optional<int64_t> Offset;

  static const json::BindSchema<Record>& Schema() {
    static const json::BindSchema<Record> k{
        "FuzzRequest",
        {
            {"Title", "title", &Record::Title, "required"},
            {"Email", "email", &Record::Email, "email"},
            {"Password", "password", &Record::Password, "min=3"},
            {"Count", "count", &Record::Count, ""},
            {"Position", "position", &Record::Position, ""},
            {"OwnerID", "owner_id", &Record::OwnerID, ""},
            {"Offset", "offset", &Record::Offset, ""},
        }};
    return k;
  }
};

// A record without a type name of its own, all rules off but "required" on a number.
struct Bare {
  uint64_t UserID = 0;
  std::string Role;
  static const json::BindSchema<Bare>& Schema() {
    static const json::BindSchema<Bare> k{
        "", {{"UserID", "user_id", &Bare::UserID, "required"}, {"Role", "role", &Bare::Role, ""}}};
    return k;
  }
};

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

void RoundTrip(const std::string& text) {
  std::string json;
  json::JsonWriter w(json);
  w.String(text);
  json::JsonParseResult back = json::ParseJson(json);
  FUZZ_CHECK(back.ok, "the writer produced JSON the reader refuses: " + Printable(json) + " -> " +
                          back.error);
  FUZZ_CHECK(back.value.kind == json::JsonValue::Kind::kString, Printable(json));
  if (ValidUtf8(text)) {
    FUZZ_CHECK(back.value.text == text, "text changed through writer and reader: " +
                                            Printable(text) + " vs " + Printable(back.value.text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  json::JsonParseResult parsed = json::ParseJson(body);
  FUZZ_CHECK(parsed.ok || !parsed.error.empty(), "a failure without a text");
  if (parsed.ok) {
    // Only the first value counts: more bytes after a complete object or array change
    // nothing. (A bare number or literal may still be growing, so only containers.)
    if (parsed.value.kind == json::JsonValue::Kind::kObject ||
        parsed.value.kind == json::JsonValue::Kind::kArray ||
        parsed.value.kind == json::JsonValue::Kind::kString) {
      json::JsonParseResult more = json::ParseJson(body + "}garbage");
      FUZZ_CHECK(more.ok, "trailing bytes broke a complete value: " + more.error);
    }
  }

  Record r;
  const Status bound = json::Bind(body, r);
  {
    // Binding reads the members as they come, without a tree; it must agree exactly with
    // binding the tree the reader builds.
    Record t;
    auto fields = json::EraseFields(Record::Schema(), t);
    const Status tree_bound = parsed.ok ? json::BindValue(parsed.value, "FuzzRequest", fields, true)
                                        : Status::Error(parsed.error);
    FUZZ_CHECK(bound.ok() == tree_bound.ok() && bound.message() == tree_bound.message(),
               Printable(bound.ok() ? "(bound)" : bound.message()) + " vs " +
                   Printable(tree_bound.ok() ? "(bound)" : tree_bound.message()));
    if (parsed.ok) {
      FUZZ_CHECK(r.Title == t.Title && r.Email == t.Email && r.Password == t.Password &&
                     r.Count == t.Count && r.Position == t.Position && r.OwnerID == t.OwnerID &&
                     r.Offset == t.Offset,
                 "the record differs from the one bound from the tree");
    }
  }
  if (bound.ok()) {
    FUZZ_CHECK(!r.Title.empty(), "bound without the required title");
    FUZZ_CHECK(r.Email.empty() || json::IsValidEmail(r.Email),
               "bad email bound: " + Printable(r.Email));
    FUZZ_CHECK(parsed.ok, "bound a body the reader refuses");
  } else {
    FUZZ_CHECK(!bound.message().empty(), "empty binding error");
    if (!parsed.ok) {
      FUZZ_CHECK(bound.message() == parsed.error, bound.message() + " vs " + parsed.error);
    }
  }
  RoundTrip(r.Title);
  RoundTrip(r.Email);
  RoundTrip(r.Password);
  if (size < 512) RoundTrip(body);

  Bare b;
  if (json::Bind(body, b).ok()) FUZZ_CHECK(b.UserID != 0, "required number left at zero");

  if (size < 256) json::IsValidEmail(body);
  return 0;
}
