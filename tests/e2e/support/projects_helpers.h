// Shared helpers of the project tests: users made straight in the store with a ready token
// (no bcrypt per user), and small readers of JSON answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture.h"
#include "web/json.h"

namespace tarnwell::testing::projects {

struct TestUser {
  uint64_t id = 0;
  std::string email;
  std::string token;
  // {"Authorization: Bearer <token>"}, ready for Get/Post/Put/Delete.
  std::vector<std::string> auth() const { return {"Authorization: Bearer " + token}; }
};

// Inserts a live user with a unique e-mail address, the given system role and a password
// hash computed once per test binary, and issues a token for it under `signing_key`.
TestUser MakeUser(const std::string& signing_key, std::string_view role = "member");

// The JSON of an answer body; an empty null value (and a test failure) when it does not parse.
web::JsonValue ParseBody(const std::string& body);

// The member `key` of an object, or nullptr when absent (or `value` is no object).
const web::JsonValue* Field(const web::JsonValue& value, std::string_view key);

// The keys of an object in the order written.
std::vector<std::string> Keys(const web::JsonValue& object);

// A JSON number as an unsigned id; 0 for anything else.
uint64_t AsId(const web::JsonValue* value);

// The "id" of every entry of an array ("members", "data" of a list); empty when not an array.
std::vector<uint64_t> Ids(const web::JsonValue* array);

// The envelope's "error" text, "" when absent.
std::string ErrorText(const HttpResult& result);

// The envelope's "data", or a null value when absent.
web::JsonValue Data(const HttpResult& result);

}  // namespace tarnwell::testing::projects
