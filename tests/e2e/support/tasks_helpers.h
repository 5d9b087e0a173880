// Helpers for the end-to-end tests of tasks, subtasks and comments: rows written straight
// into the store (users, projects, memberships), bearer headers, and a small read-only view
// over a parsed JSON answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/store.h"
#include "web/json.h"

namespace tarnwell::testing {

// A bcrypt hash of "password123" (cost 10), so no test pays for hashing.
inline constexpr char kTestPasswordHash[] =
    "$2a$10$abcdefghijklmnopqrstuu0SYq8twpcthS10uxQ26rv0s3Obj8Ufu";

// Inserts a live user with that hash; fails the test if the insert fails.
models::User InsertUser(const std::string& email, const std::string& first_name = "Test",
                        const std::string& last_name = "User");
// Inserts a project owned by `owner` (the owner needs no membership row to get in).
models::Project InsertProject(const models::User& owner, const std::string& name);
// Inserts a live membership row.
void InsertMember(const models::Project& project, const models::User& user,
                  const std::string& role = "member");

// "Authorization: Bearer <token>" for the user, signed with `key`, valid for an hour.
std::string BearerFor(const models::User& user, const std::string& key);

// A read-only view into a parsed JSON document. Missing keys and out-of-range indexes give
// a view of nothing, so chains like body["data"]["user"]["email"] never crash.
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
  bool IsNull() const { return Exists() && value_->kind == web::JsonValue::Kind::kNull; }
  bool IsObject() const { return Exists() && value_->kind == web::JsonValue::Kind::kObject; }
  bool IsArray() const { return Exists() && value_->kind == web::JsonValue::Kind::kArray; }
  // Elements of an array or members of an object; 0 otherwise.
  size_t size() const;
  // The text of a string, or the literal of a number; "" otherwise.
  std::string Str() const;
  int64_t Int() const;
  uint64_t Uint() const;
  // A compact form for comparisons: "null", "true", 12, "\"text\"" (string in quotes,
  // unescaped), "{...}" / "[...]" for containers, "<missing>" for nothing.
  std::string Scalar() const;

 private:
  Json(std::shared_ptr<const web::JsonValue> root, const web::JsonValue* value)
      : root_(std::move(root)), value_(value) {}
  std::shared_ptr<const web::JsonValue> root_;
  const web::JsonValue* value_ = nullptr;
};

}  // namespace tarnwell::testing
