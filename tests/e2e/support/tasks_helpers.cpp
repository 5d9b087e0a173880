/*
 * Writes users, projects and memberships into the store and reads JSON answers through a view.
 * Rows build on each other: a project takes its owner's ID and a membership takes both IDs, so
 * users go in first, then projects, then members. The view pairs a shared root with a pointer into
 * its tree, which keeps the tree alive for as long as a view into it exists. Only Parse reports a
 * failure; later reads of a missing or unsuitable value quietly give an empty string or 0.
 */
#include "support/tasks_helpers.h"

#include <gtest/gtest.h>

#include <charconv>

#include "middleware/auth.h"

namespace tarnwell::testing {

models::User InsertUser(const std::string& email, const std::string& first_name,
                        const std::string& last_name) {
  models::User user;
  user.Email = email;
  user.Password = kTestPasswordHash;
  user.FirstName = first_name;
  user.LastName = last_name;
  auto status = models::Insert(user);
  EXPECT_TRUE(status.ok()) << "insert user " << email << ": " << status.message();
  // Returned after the insert, so callers pass on the record as Insert left it, ID included.
  return user;
}

models::Project InsertProject(const models::User& owner, const std::string& name) {
  models::Project project;
  project.Name = name;
  project.OwnerID = owner.ID;
  auto status = models::Insert(project);
  // A failed insert marks the test as failed but does not stop it, so the project is returned
  // either way.
  EXPECT_TRUE(status.ok()) << "insert project " << name << ": " << status.message();
  return project;
}

void InsertMember(const models::Project& project, const models::User& user,
                  const std::string& role) {
  models::ProjectMember member;
  member.ProjectID = project.ID;
  member.UserID = user.ID;
  member.Role = role;
  auto status = models::Insert(member);
  EXPECT_TRUE(status.ok()) << "insert member: " << status.message();
}

std::string BearerFor(const models::User& user, const std::string& key) {
  auto token = middleware::GenerateToken(user, {key, 3600});
  EXPECT_TRUE(token.has_value()) << "token for " << user.Email;
  return "Authorization: Bearer " + token.value_or("");
}

Json Json::Parse(std::string_view text) {
  web::JsonParseResult parsed = web::ParseJson(text);
  if (!parsed.ok) {
    ADD_FAILURE() << "not JSON (" << parsed.error << "): " << text;
    return Json();
  }
  auto root = std::make_shared<const web::JsonValue>(std::move(parsed.value));
  // Read before the move below, which leaves root empty.
  const web::JsonValue* value = root.get();
  return Json(std::move(root), value);
}

Json Json::operator[](std::string_view key) const {
  if (!IsObject()) return Json();
  const web::JsonValue* found = nullptr;
  for (const auto& [k, v] : value_->members) {
    // The scan goes on after a match, which is how the last duplicate wins.
    if (k == key) found = &v;
  }
  return found ? Json(root_, found) : Json();
}

Json Json::operator[](size_t index) const {
  if (!IsArray() || index >= value_->items.size()) return Json();
  return Json(root_, &value_->items[index]);
}

size_t Json::size() const {
  if (IsArray()) return value_->items.size();
  if (IsObject()) return value_->members.size();
  return 0;
}

std::string Json::Str() const {
  if (!Exists()) return "";
  if (value_->kind == web::JsonValue::Kind::kString ||
      value_->kind == web::JsonValue::Kind::kNumber) {
    return value_->text;
  }
  return "";
}

int64_t Json::Int() const {
  int64_t out = 0;
  const std::string text = Str();
  // The outcome of from_chars is not looked at: "1.5" gives 1, and text with no leading number or
  // one out of range leaves 0. As Str also accepts strings, a quoted "12" reads as 12.
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

uint64_t Json::Uint() const {
  uint64_t out = 0;
  const std::string text = Str();
  // An unsigned parse takes no minus sign, so "-5" gives 0.
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

std::string Json::Scalar() const {
  if (!Exists()) return "<missing>";
  switch (value_->kind) {
    case web::JsonValue::Kind::kNull:
      return "null";
    case web::JsonValue::Kind::kBool:
      return value_->boolean ? "true" : "false";
    case web::JsonValue::Kind::kNumber:
      return value_->text;
    case web::JsonValue::Kind::kString:
      // The quotes keep the string "12" apart from the number 12 in comparisons.
      return "\"" + value_->text + "\"";
    case web::JsonValue::Kind::kArray:
      return "[...]";
    case web::JsonValue::Kind::kObject:
      return "{...}";
  }
  return "";
}

}  // namespace tarnwell::testing
