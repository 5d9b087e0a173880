// Shared helpers of the end-to-end tests: bearer headers, a read-only view over a parsed
// JSON answer, hand-built multipart bodies, and a few probes of the file system and the
// environment. The records written straight into the store come with support/records.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "models/store.h"
#include "support/files.h"
#include "support/records.h"

namespace tarnwell::testing {

// ---- Tokens -----------------------------------------------------------------------------

// A token for the user signed with `signing_key`, valid for an hour.
std::string TokenFor(const models::User& user, const std::string& signing_key);
// "Authorization: Bearer <token>".
std::string BearerHeader(std::string_view token);
// BearerHeader(TokenFor(user, signing_key)).
std::string BearerFor(const models::User& user, const std::string& signing_key);

// ---- JSON answers -----------------------------------------------------------------------

// A read-only view into a parsed JSON document. Walking (operator[]) never fails: missing
// keys and out-of-range indexes give a view of nothing, so chains like
// body["data"]["user"]["email"] never crash. Queries (Exists, Has, Is...) never fail either.
// Reading a value (Str, Int, Uint, Bool, size, Items, Keys) from a view of nothing or of
// another kind is a test failure and gives the empty value.
class Json {
 public:
  Json() = default;
  // Parses `text`; a view of nothing (and a test failure) when it is not JSON.
  static Json Parse(std::string_view text);

  // The member's value (the last one when a key repeats), or nothing.
  Json operator[](std::string_view key) const;
  Json operator[](size_t index) const;

  bool Exists() const { return value_ != nullptr; }
  bool Has(std::string_view key) const { return (*this)[key].Exists(); }
  bool IsNull() const { return Is(json::JsonValue::Kind::kNull); }
  bool IsString() const { return Is(json::JsonValue::Kind::kString); }
  bool IsObject() const { return Is(json::JsonValue::Kind::kObject); }
  bool IsArray() const { return Is(json::JsonValue::Kind::kArray); }

  // Elements of an array or members of an object.
  size_t size() const;
  // The elements of an array.
  std::vector<Json> Items() const;
  // The keys of an object in the order written.
  std::vector<std::string> Keys() const;
  // The text of a string, or the literal of a number.
  std::string Str() const;
  // A number that is a whole integer in range.
  int64_t Int() const;
  uint64_t Uint() const;
  bool Bool() const;
  // A compact form for comparisons: "null", "true", 12, "\"text\"" (string in quotes,
  // unescaped), "{...}" / "[...]" for containers, "<missing>" for nothing. Never fails.
  std::string Scalar() const;

  friend void PrintTo(const Json& json, std::ostream* os) { *os << json.Scalar(); }

 private:
  Json(std::shared_ptr<const json::JsonValue> root, const json::JsonValue* value)
      : root_(std::move(root)), value_(value) {}
  bool Is(json::JsonValue::Kind kind) const { return Exists() && value_->kind == kind; }
  // True when the view holds one of the kinds; else a test failure naming `what`.
  bool Expect(std::initializer_list<json::JsonValue::Kind> kinds, std::string_view what) const;

  std::shared_ptr<const json::JsonValue> root_;
  const json::JsonValue* value_ = nullptr;
};

// ---- Multipart bodies -------------------------------------------------------------------

// One part of a multipart/form-data body: a file part when `file_name` is set, else a plain
// value. `disposition_extra` is appended to the Content-Disposition line as written
// (e.g. "; filename*=UTF-8''a%20b").
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string disposition_extra;
};

struct MultipartBody {
  std::string content_type;  // the request's Content-Type value, boundary included
  std::string body;
};

MultipartBody BuildMultipart(const std::vector<FormPart>& parts);

// ---- File system and environment --------------------------------------------------------

// The names in `dir`, sorted; empty when it does not exist.
std::vector<std::string> DirEntries(const std::filesystem::path& dir);
// The permission bits of `path` (0 when it cannot be read).
mode_t PermissionBits(const std::filesystem::path& path);
// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

// Sets an environment variable for its lifetime and restores the previous state after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tarnwell::testing
