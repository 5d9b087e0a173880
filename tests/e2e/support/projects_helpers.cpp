/*
 * Puts users with ready tokens into the store and picks values out of JSON answers. ErrorText and
 * Data parse a body and look up one member through Field, while Ids combines Field and AsId over
 * an array. Field returns a pointer into the tree it was given, so that tree must outlive the
 * pointer.
 */
#include "support/projects_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>

#include "middleware/auth.h"
#include "models/store.h"

namespace tarnwell::testing::projects {

namespace {

const std::string& PasswordHash() {
  // Initialised on the first call only, and other threads wait for it, so the slow hashing runs
  // once.
  static const std::string hash = [] {
    models::User u;
    auto err = u.HashPassword("password123");
    EXPECT_FALSE(err.has_value()) << *err;
    return u.Password;
  }();
  return hash;
}

}  // namespace

TestUser MakeUser(const std::string& signing_key, std::string_view role) {
  static std::atomic<int> counter{0};
  const int n = ++counter;
  models::User user;
  user.Email = "user" + std::to_string(n) + "@example.com";
  user.Password = PasswordHash();
  user.FirstName = "First" + std::to_string(n);
  user.LastName = "Last" + std::to_string(n);
  user.Role = std::string(role);
  // Has to come before the token and the result, which use the user as Insert leaves it; no ID is
  // set above.
  auto st = models::Insert(user);
  EXPECT_TRUE(st.ok()) << st.message();
  auto token = middleware::GenerateToken(user, {signing_key, 3600});
  EXPECT_TRUE(token.has_value());
  return TestUser{user.ID, user.Email, token.value_or("")};
}

web::JsonValue ParseBody(const std::string& body) {
  auto parsed = web::ParseJson(body);
  EXPECT_TRUE(parsed.ok) << parsed.error << " in: " << body;
  return parsed.ok ? std::move(parsed.value) : web::JsonValue{};
}

const web::JsonValue* Field(const web::JsonValue& value, std::string_view key) {
  if (value.kind != web::JsonValue::Kind::kObject) return nullptr;
  for (const auto& [k, v] : value.members) {
    // The first of several equal keys wins.
    if (k == key) return &v;
  }
  return nullptr;
}

std::vector<std::string> Keys(const web::JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.members) keys.push_back(k);
  return keys;
}

uint64_t AsId(const web::JsonValue* value) {
  if (value == nullptr || value->kind != web::JsonValue::Kind::kNumber) return 0;
  uint64_t id = 0;
  const std::string& t = value->text;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
  // The whole literal must be digits: "12" gives 12, while "1.5" and "-1" give 0.
  return (ec == std::errc() && end == t.data() + t.size()) ? id : 0;
}

std::vector<uint64_t> Ids(const web::JsonValue* array) {
  std::vector<uint64_t> ids;
  if (array == nullptr || array->kind != web::JsonValue::Kind::kArray) return ids;
  // An entry without a usable id adds 0, so positions still match those of the array.
  for (const auto& item : array->items) ids.push_back(AsId(Field(item, "id")));
  return ids;
}

std::string ErrorText(const HttpResult& result) {
  const web::JsonValue json = ParseBody(result.body);
  const web::JsonValue* error = Field(json, "error");
  return (error != nullptr && error->kind == web::JsonValue::Kind::kString) ? error->text : "";
}

web::JsonValue Data(const HttpResult& result) {
  web::JsonValue json = ParseBody(result.body);
  const web::JsonValue* data = Field(json, "data");
  // Returns a copy, because data points into the local json.
  return data != nullptr ? *data : web::JsonValue{};
}

}  // namespace tarnwell::testing::projects
