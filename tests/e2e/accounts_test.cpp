// Accounts over loopback: registration, login, profile, password change, and the two
// guards in front of the protected routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "api/guards.h"
#include "auth/token.h"
#include "json/json.h"
#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRegister[] = "/api/v1/auth/register";
constexpr char kLogin[] = "/api/v1/auth/login";
constexpr char kProfile[] = "/api/v1/auth/profile";
constexpr char kChangePassword[] = "/api/v1/auth/change-password";

// The exact body of a refusal, key order included. The text goes in unescaped, so one with quotes
// or line breaks must arrive already escaped for JSON.
std::string Failure(std::string_view error) {
  return R"({"success":false,"message":"","error":")" + std::string(error) + R"("})";
}

// For a binding failure the specific text sits in data.error, while the outer error is fixed. The
// text must already be JSON-escaped here too.
std::string BindingFailure(std::string_view text) {
  return R"({"success":false,"message":"","data":{"error":")" + std::string(text) +
         R"("},"error":"Validation failed"})";
}

// A rule-failure line; `record` is "" for a body without a type name of its own.
std::string RuleLine(std::string_view record, std::string_view field, std::string_view tag) {
  // RuleLine("LoginRequest", "Email", "required") gives "Key: 'LoginRequest.Email' Error:Field
  // validation for 'Email' failed on the 'required' tag": the record name appears in the key only.
  const std::string key =
      record.empty() ? std::string(field) : std::string(record) + "." + std::string(field);
  return "Key: '" + key + "' Error:Field validation for '" + std::string(field) +
         "' failed on the '" + std::string(tag) + "' tag";
}

// The default names are valid, so a case that varies the address or password can fail on that
// field alone.
std::string RegisterBody(std::string_view email, std::string_view password,
                         std::string_view first = "Dana", std::string_view last = "Reed") {
  std::string out;
  json::JsonWriter w(out);
  w.BeginObject()
      .Key("email")
      .String(email)
      .Key("password")
      .String(password)
      .Key("first_name")
      .String(first)
      .Key("last_name")
      .String(last)
      .EndObject();
  return out;
}

std::string LoginBody(std::string_view email, std::string_view password) {
  std::string out;
  json::JsonWriter w(out);
  w.BeginObject().Key("email").String(email).Key("password").String(password).EndObject();
  return out;
}

std::string PasswordBody(std::string_view current, std::string_view next) {
  std::string out;
  json::JsonWriter w(out);
  w.BeginObject()
      .Key("current_password")
      .String(current)
      .Key("new_password")
      .String(next)
      .EndObject();
  return out;
}

class AccountsTest : public ServerFixture {
 protected:
  // Counts through the store and not the API. Soft-deleted users are left out, which
  // RegisterStoreAndHashFailures relies on when it expects 0.
  size_t UserCount() {
    std::vector<models::User> users;
    EXPECT_TRUE(models::FindAll(users, "", {}).ok());
    return users.size();
  }
};

// Headers are whole lines, so that malformed and repeated ones can be written as they are. `error`
// is compared only when the status is not 200.
struct GuardCase {
  const char* name;
  std::vector<std::string> headers;
  int status;
  const char* error;  // "" for an admitted request
};

// The guard's four messages mark its stages: header present, scheme well formed, token valid, user
// found. Comparing the exact message shows that a request was refused at the intended stage, as
// the status is 401 in each case.
TEST_F(AccountsTest, AuthenticationGuardRefusals) {
  models::User user = InsertUser("guard@example.com");
  const std::string token = TokenFor(user, settings_.signing_key);
  models::User gone = InsertUser("gone@example.com");
  const std::string gone_token = TokenFor(gone, settings_.signing_key);
  // The token was issued while the account was live, so its signature stays good and only the user
  // lookup can refuse it.
  ASSERT_TRUE(models::SoftDelete(gone).ok());
  // Never inserted: the ID exists only in a correctly signed token.
  models::User nobody;
  nobody.ID = 999999;
  nobody.Role = "member";

  // With two spaces the scheme "Bearer " still matches and the second space becomes part of the
  // token, hence "Invalid token" and not the format message. The two cases with a pair of headers
  // swap the order of a good and a bad one, so that reading the last header, or accepting any good
  // one, would fail one of them.
  const std::vector<GuardCase> cases = {
      {"no header", {}, 401, "Authorization header required"},
      {"empty header", {"Authorization;"}, 401, "Authorization header required"},
      {"lower-case scheme",
       {"Authorization: bearer " + token},
       401,
       "Invalid authorization header format"},
      {"bare scheme", {"Authorization: Bearer"}, 401, "Invalid authorization header format"},
      {"other scheme",
       {"Authorization: Basic " + token},
       401,
       "Invalid authorization header format"},
      {"two spaces before the token", {"Authorization: Bearer  " + token}, 401, "Invalid token"},
      {"not a token", {"Authorization: Bearer not.a.token"}, 401, "Invalid token"},
      {"token under another key",
       {BearerHeader(TokenFor(user, "another-key"))},
       401,
       "Invalid token"},
      {"first of two headers is read (good first)",
       {BearerHeader(token), "Authorization: Bearer junk"},
       200,
       ""},
      {"first of two headers is read (bad first)",
       {"Authorization: Bearer junk", BearerHeader(token)},
       401,
       "Invalid token"},
      {"soft-deleted user", {BearerHeader(gone_token)}, 401, "User not found"},
      {"user that never existed",
       {BearerHeader(TokenFor(nobody, settings_.signing_key))},
       401,
       "User not found"},
      {"valid token", {BearerHeader(token)}, 200, ""},
  };
  for (const GuardCase& tc : cases) {
    HttpResult r = Get(kProfile, tc.headers);
    EXPECT_EQ(r.status, tc.status) << tc.name;
    // An admitted request answers with the profile, whose body is not a fixed text.
    if (tc.status != 200) {
      EXPECT_EQ(r.body, Failure(tc.error)) << tc.name;
    }
  }
}

// The header value ends in the scheme's space; HTTP drops trailing blanks of a field value,
// so the server sees "Bearer" alone.
TEST_F(AccountsTest, BearerFollowedByNothing) {
  // Sent as raw bytes, because the blank after the scheme is the point of the test. Connection:
  // close asks the server to end the connection after its answer.
  std::string raw = RawExchange(
      "GET /api/v1/auth/profile HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer \r\n"
      "Connection: close\r\n\r\n");
  EXPECT_THAT(raw, HasSubstr("HTTP/1.1 401"));
  EXPECT_THAT(raw, HasSubstr(Failure("Invalid authorization header format")));
}

// Without this header a browser hides the answer from the calling page, which would then see a
// network error and not a 401.
TEST_F(AccountsTest, GuardRefusalKeepsCrossOriginHeaders) {
  HttpResult r = Get(kProfile, {"Origin: http://localhost:3000"});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "http://localhost:3000");
}

TEST_F(AccountsTest, StoredRoleWinsOverTheTokenClaim) {
  models::User user = InsertUser("claims@example.com", "member");
  // A copy keeps the ID, so the token names the real user under the right key while its role and
  // address differ from the stored row. The copy is not saved; the answer must show the stored
  // values.
  models::User forged = user;
  forged.Role = "admin";
  forged.Email = "someone-else@example.com";
  HttpResult r = Get(kProfile, {BearerHeader(TokenFor(forged, settings_.signing_key))});
  ASSERT_EQ(r.status, 200) << r.body;
  const Json json = Json::Parse(r.body);
  EXPECT_EQ(json["message"].Str(), "Profile retrieved successfully");
  EXPECT_EQ(json["data"]["role"].Str(), "member");
  EXPECT_EQ(json["data"]["email"].Str(), "claims@example.com");
}

// `error_text` is the JSON-escaped text expected in data.error. `needs_auth` defaults to false, so
// only the cases on guarded routes state it.
struct BindingCase {
  const char* name;
  const char* method;
  const char* path;
  std::string body;
  std::string error_text;
  bool needs_auth = false;
};

TEST_F(AccountsTest, BindingFailuresAnswerTheExactTexts) {
  models::User user = InsertUser("binder@example.com");
  const std::string token = TokenFor(user, settings_.signing_key);
  // The doubled backslash puts a backslash and an "n" in the string, which is how a line break
  // looks in the raw JSON body. The lines follow the order Email, Password, FirstName, LastName,
  // and all of them are reported, not just the first.
  const std::string four_lines = RuleLine("RegisterRequest", "Email", "required") + "\\n" +
                                 RuleLine("RegisterRequest", "Password", "required") + "\\n" +
                                 RuleLine("RegisterRequest", "FirstName", "required") + "\\n" +
                                 RuleLine("RegisterRequest", "LastName", "required");

  // An empty body fails in reading and gives "EOF"; an empty object is read and then fails the
  // rules. The five-character password breaks "min", whereas the seven characters of "secret1"
  // pass, so the address case next to it reports the address alone.
  const std::vector<BindingCase> cases = {
      {"register, empty body", "POST", kRegister, "", "EOF"},
      {"register, empty object", "POST", kRegister, "{}", four_lines},
      {"register, five-character password", "POST", kRegister,
       RegisterBody("new@example.com", "12345"), RuleLine("RegisterRequest", "Password", "min")},
      {"register, address without a dot after the at sign", "POST", kRegister,
       RegisterBody("new@localhost", "secret1"), RuleLine("RegisterRequest", "Email", "email")},
      {"login, empty body", "POST", kLogin, "", "EOF"},
      {"login, empty object", "POST", kLogin, "{}",
       RuleLine("LoginRequest", "Email", "required") + "\\n" +
           RuleLine("LoginRequest", "Password", "required")},
      {"login, malformed address", "POST", kLogin, LoginBody("binder.example.com", "whatever"),
       RuleLine("LoginRequest", "Email", "email")},
      {"profile, empty body", "PUT", kProfile, "", "EOF", true},
      {"password, empty object", "PUT", kChangePassword, "{}",
       RuleLine("", "CurrentPassword", "required") + "\\n" +
           RuleLine("", "NewPassword", "required"),
       true},
      {"password, five-character new password", "PUT", kChangePassword,
       PasswordBody("anything", "12345"), RuleLine("", "NewPassword", "min"), true},
  };
  for (const BindingCase& tc : cases) {
    HttpRequest req{tc.method, tc.path, tc.body, {}, true};
    // Without a token the guard would answer 401 before the body is looked at.
    if (tc.needs_auth) req.headers.push_back(BearerHeader(token));
    HttpResult r = Do(req);
    EXPECT_EQ(r.status, 400) << tc.name;
    EXPECT_EQ(r.body, BindingFailure(tc.error_text)) << tc.name;
  }
  // The same line, unescaped, as the change-password case above must carry.
  EXPECT_EQ(RuleLine("", "NewPassword", "min"),
            "Key: 'NewPassword' Error:Field validation for 'NewPassword' failed on the 'min' tag");
  // The one user is the one inserted at the top for the token.
  EXPECT_EQ(UserCount(), 1u) << "no failed registration may create a user";
}

TEST_F(AccountsTest, RegisterAnswersTokenAndUserAndRefusesADuplicate) {
  // Names are kept exactly as sent: not trimmed, case kept.
  HttpResult r =
      Post(kRegister, RegisterBody("Dana.Reed@example.com", "secret1", " Dana ", "REED"));
  ASSERT_EQ(r.status, 201) << r.body;
  // Looks through the whole body for the field name and for the bcrypt prefix, so a hash sent
  // under another key is caught as well.
  EXPECT_THAT(r.body, Not(HasSubstr("password")));
  EXPECT_THAT(r.body, Not(HasSubstr("$2a$")));
  const Json json = Json::Parse(r.body);
  // Comparing the complete key list also proves that a success carries no "error" key.
  EXPECT_EQ(json.Keys(), (std::vector<std::string>{"success", "message", "data"}));
  EXPECT_EQ(json["message"].Str(), "User created successfully");
  const Json data = json["data"];
  EXPECT_EQ(data.Keys(), (std::vector<std::string>{"token", "user"}));
  const Json user = data["user"];
  EXPECT_EQ(user["email"].Str(), "Dana.Reed@example.com");
  EXPECT_EQ(user["first_name"].Str(), " Dana ");
  EXPECT_EQ(user["last_name"].Str(), "REED");
  EXPECT_EQ(user["role"].Str(), "member");
  // An avatar that was not sent must come back as an empty string, not null.
  EXPECT_TRUE(user["avatar"].IsString());
  EXPECT_EQ(user["avatar"].Str(), "");
  // The key has to be present with a null value; Has keeps an absent key from passing as null.
  EXPECT_TRUE(user.Has("deleted_at"));
  EXPECT_TRUE(user["deleted_at"].IsNull());
  EXPECT_NE(user["id"].Str(), "0");

  auth::Claims claims;
  // The token must verify under the server's own key and name the user in the same answer.
  ASSERT_TRUE(auth::VerifyToken(data["token"].Str(), settings_.signing_key, claims));
  EXPECT_EQ(std::to_string(claims.UserID), user["id"].Str());

  // The stored account holds a bcrypt hash, never the password.
  models::User stored;
  ASSERT_TRUE(models::FirstByID(stored, models::Value(claims.UserID)).ok());
  // rfind with position 0 tests for a prefix: it returns 0 only if the text starts there.
  // "$2a$10$" stands for bcrypt version 2a at cost 10.
  EXPECT_EQ(stored.Password.rfind("$2a$10$", 0), 0u);
  EXPECT_TRUE(stored.CheckPassword("secret1"));

  // The token works on the guarded routes straight away.
  HttpResult profile = Get(kProfile, {BearerHeader(data["token"].Str())});
  EXPECT_EQ(profile.status, 200);

  // The password differs, so the conflict comes from the address alone.
  HttpResult again = Post(kRegister, RegisterBody("Dana.Reed@example.com", "other-password"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, Failure("User with this email already exists"));

  // Addresses are exact text: another letter case is another account.
  HttpResult other_case = Post(kRegister, RegisterBody("dana.reed@example.com", "secret2"));
  ASSERT_EQ(other_case.status, 201) << other_case.body;
  EXPECT_NE(Json::Parse(other_case.body)["data"]["user"]["id"].Str(), user["id"].Str());
  // The first account and the lower-case one; the refused duplicate added no row.
  EXPECT_EQ(UserCount(), 2u);
}

TEST_F(AccountsTest, RegisterStoreAndHashFailures) {
  models::User deleted = InsertUser("left@example.com");
  ASSERT_TRUE(models::SoftDelete(deleted).ok());
  // The soft-deleted row still holds the address, so the unique index refuses the insert.
  HttpResult r = Post(kRegister, RegisterBody("left@example.com", "secret1"));
  // The 500 of a failed insert, not the 409 that a live account with this address gets.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, Failure("Failed to create user"));

  // bcrypt takes 72 bytes of a password at most. One of 73 must be refused, since cutting it short
  // would let other passwords with the same first 72 bytes log in.
  HttpResult long_password =
      Post(kRegister, RegisterBody("long@example.com", std::string(73, 'p')));
  EXPECT_EQ(long_password.status, 500);
  EXPECT_EQ(long_password.body, Failure("Failed to hash password"));
  // Zero, because the soft-deleted user is not counted and neither failed registration left a row.
  EXPECT_EQ(UserCount(), 0u);
}

TEST_F(AccountsTest, LoginAnswersAlikeForUnknownAddressAndWrongPassword) {
  // Serves only to produce a hash of a known password; this object itself is not stored.
  models::User hasher;
  ASSERT_TRUE(hasher.HashPassword("secret1").ok());
  models::User user = InsertUser("login@example.com", "member", hasher.Password);

  HttpResult ok = Post(kLogin, LoginBody("login@example.com", "secret1"));
  ASSERT_EQ(ok.status, 200) << ok.body;
  const Json json = Json::Parse(ok.body);
  EXPECT_EQ(json["message"].Str(), "Login successful");
  EXPECT_EQ(json["data"].Keys(), (std::vector<std::string>{"token", "user"}));
  EXPECT_EQ(json["data"]["user"]["id"].Str(), std::to_string(user.ID));
  EXPECT_THAT(ok.body, Not(HasSubstr("password")));
  auth::Claims claims;
  EXPECT_TRUE(auth::VerifyToken(json["data"]["token"].Str(), settings_.signing_key, claims));
  EXPECT_EQ(claims.UserID, user.ID);

  // A wrong password, an unknown address and the right address in another letter case. The first
  // two must look the same so that the answer does not reveal which addresses have accounts; the
  // third shows that login matches addresses as exact text, like registration.
  HttpResult wrong = Post(kLogin, LoginBody("login@example.com", "secret2"));
  HttpResult unknown = Post(kLogin, LoginBody("nobody@example.com", "secret1"));
  HttpResult other_case = Post(kLogin, LoginBody("LOGIN@example.com", "secret1"));
  for (const HttpResult* r : {&wrong, &unknown, &other_case}) {
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, Failure("Invalid email or password"));
  }
}

TEST_F(AccountsTest, ChangePassword) {
  // Registering through the API gives both an account whose password is known and a token for it.
  // The steps below depend on their order, as each one starts from the password the last one left.
  HttpResult reg = Post(kRegister, RegisterBody("pw@example.com", "secret1"));
  ASSERT_EQ(reg.status, 201) << reg.body;
  const std::string token = Json::Parse(reg.body)["data"]["token"].Str();

  HttpResult wrong = Put(kChangePassword, PasswordBody("not-it", "secret2"), {BearerHeader(token)});
  // 400 and not 401: the token is good and only the submitted password is wrong.
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body, Failure("Current password is incorrect"));

  // The current password is right here, so the request gets past that check and fails in hashing,
  // one byte over bcrypt's 72.
  HttpResult too_long =
      Put(kChangePassword, PasswordBody("secret1", std::string(73, 'n')), {BearerHeader(token)});
  EXPECT_EQ(too_long.status, 500);
  EXPECT_EQ(too_long.body, Failure("Failed to hash new password"));

  // Both refusals left the password as it was, so the original one is still current.
  HttpResult ok = Put(kChangePassword, PasswordBody("secret1", "secret2"), {BearerHeader(token)});
  EXPECT_EQ(ok.status, 200);
  // The whole body is compared: this success has no "data" key.
  EXPECT_EQ(ok.body, R"({"success":true,"message":"Password changed successfully"})");

  // Tokens issued before the change keep working; the new password logs in, the old not.
  EXPECT_EQ(Get(kProfile, {BearerHeader(token)}).status, 200);
  EXPECT_EQ(Post(kLogin, LoginBody("pw@example.com", "secret2")).status, 200);
  EXPECT_EQ(Post(kLogin, LoginBody("pw@example.com", "secret1")).status, 401);
}

TEST_F(AccountsTest, UpdateProfileChangesOnlyNonEmptyFields) {
  // Built by hand and not with InsertUser, as the test needs its own names, avatar and timestamps.
  models::User user;
  user.Email = "profile@example.com";
  user.FirstName = "Ann";
  user.LastName = "Lee";
  user.Avatar = "https://img.example.com/ann.png";
  // A date years back makes the new updated_at differ for certain, even though insert and update
  // happen within the same second.
  user.CreatedAt = *models::Time::ParseRFC3339("2020-01-02T03:04:05Z");
  user.UpdatedAt = user.CreatedAt;
  ASSERT_TRUE(models::Insert(user).ok());
  const std::string token = TokenFor(user, settings_.signing_key);

  // An update without any field still succeeds and moves updated_at, while created_at and the
  // other values stay.
  HttpResult empty = Put(kProfile, "{}", {BearerHeader(token)});
  ASSERT_EQ(empty.status, 200) << empty.body;
  Json json = Json::Parse(empty.body);
  EXPECT_EQ(json["message"].Str(), "Profile updated successfully");
  const Json data = json["data"];
  EXPECT_EQ(data["first_name"].Str(), "Ann");
  EXPECT_EQ(data["last_name"].Str(), "Lee");
  EXPECT_EQ(data["avatar"].Str(), "https://img.example.com/ann.png");
  EXPECT_EQ(data["created_at"].Str(), "2020-01-02T03:04:05Z");
  EXPECT_NE(data["updated_at"].Str(), "2020-01-02T03:04:05Z");
  EXPECT_THAT(empty.body, Not(HasSubstr("password")));

  // One field has a value and two are empty. Empty means "leave as it is", so this route cannot
  // clear a name or an avatar.
  HttpResult some =
      Put(kProfile, R"({"first_name":"Anna","last_name":"","avatar":""})", {BearerHeader(token)});
  ASSERT_EQ(some.status, 200) << some.body;
  models::User stored;
  // Read back from the store, so that an answer showing changes that were not saved would fail.
  ASSERT_TRUE(models::FirstByID(stored, models::Value(user.ID)).ok());
  EXPECT_EQ(stored.FirstName, "Anna");
  EXPECT_EQ(stored.LastName, "Lee");
  EXPECT_EQ(stored.Avatar, "https://img.example.com/ann.png");
  EXPECT_EQ(stored.Email, "profile@example.com");
  // The role was not set above, so "member" is also the default for a new user.
  EXPECT_EQ(stored.Role, "member");

  HttpResult profile = Get(kProfile, {BearerHeader(token)});
  EXPECT_EQ(Json::Parse(profile.body)["data"]["first_name"].Str(), "Anna");
}

// The project guard, on the real project route and on a probe route of this test that
// counts how often its handler runs.
class ProjectGuardTest : public AccountsTest {
 protected:
  void AddRoutes(web::Engine& engine) override {
    // Uses the same signing key as the test's tokens; with another one each probe request would
    // stop at 401 before it reached the project guard.
    const web::Handler auth = api::AuthMiddleware(
        std::make_shared<auth::TokenSettings>(auth::TokenSettings{settings_.signing_key, 3600}));
    web::RouterGroup probe = engine.Group("/probe", {auth});
    probe.Handle("GET", "/:project_id",
                 {api::ProjectAccessMiddleware(), [this](web::Context& c) {
                    // Counted first, so that a run shows even if something later in the handler
                    // goes wrong.
                    ++probe_runs_;
                    models::Project* project = api::RequireProjectMembers(c);
                    std::string out;
                    json::JsonWriter w(out);
                    // A missing member list is written as -1, which keeps "not loaded" apart from
                    // "loaded and empty", which gives 0.
                    w.BeginObject()
                        .Key("id")
                        .Uint(project->ID)
                        .Key("members")
                        .Int(project->Members ? static_cast<int64_t>(project->Members->size()) : -1)
                        .EndObject();
                    c.JSON(200, out);
                  }});
    // The project guard alone, registered outside the group so that no authentication runs before
    // it.
    engine.root().Handle("GET", "/unguarded/:project_id",
                         {api::ProjectAccessMiddleware(), [this](web::Context& c) {
                            ++probe_runs_;
                            c.JSON(200, "{}");
                          }});
  }

  // Atomic because the handlers increment it on the server's threads while the test thread reads
  // it.
  std::atomic<int> probe_runs_{0};
};

// `project_id` is already percent-encoded. `token` points at a string of the test body, which has
// to outlive the cases.
struct ProjectGuardCase {
  const char* name;
  std::string project_id;  // as written in the path
  const std::string* token;
  int status;
  const char* error;
};

TEST_F(ProjectGuardTest, RefusesAndAdmits) {
  models::User owner = InsertUser("owner@example.com");
  models::User member = InsertUser("member@example.com");
  models::User former = InsertUser("former@example.com");
  models::User admin = InsertUser("admin@example.com", "admin");
  models::User stranger = InsertUser("stranger@example.com");
  const std::string owner_token = TokenFor(owner, settings_.signing_key);
  const std::string member_token = TokenFor(member, settings_.signing_key);
  const std::string former_token = TokenFor(former, settings_.signing_key);
  const std::string admin_token = TokenFor(admin, settings_.signing_key);
  const std::string stranger_token = TokenFor(stranger, settings_.signing_key);

  // Project 1 exists, so a condition spliced into the query would find it.
  models::Project first = InsertProject("First", owner.ID);
  // The injection cases and the probe's expected body have the ID 1 written into them, so the test
  // stops here if the first project gets another one.
  ASSERT_EQ(first.ID, 1u);
  InsertMember(first.ID, member.ID);
  InsertMember(first.ID, former.ID);
  // The membership is soft-deleted: its row remains with a deletion mark, and the guard has to
  // pass over it.
  ASSERT_TRUE(
      models::SoftDeleteWhere<models::ProjectMember>(
          "project_id = ? AND user_id = ?", {models::Value(first.ID), models::Value(former.ID)})
          .ok());
  models::Project removed = InsertProject("Removed", owner.ID);
  ASSERT_TRUE(models::SoftDelete(removed).ok());
  const std::string id = std::to_string(first.ID);

  // "1%20OR%201=1" decodes to "1 OR 1=1". Both injection cases use the owner's token, so if the
  // text reached the query, or only its leading 1 were read, the owner would be admitted to
  // project 1 and the expected 404 would not come. The administrator is refused as well: the role
  // alone opens no project. A project that does not exist gives 404, one that is closed to the
  // user 403.
  const std::vector<ProjectGuardCase> cases = {
      {"letters", "abc", &owner_token, 404, "Project not found"},
      {"a query condition", "1%20OR%201=1", &owner_token, 404, "Project not found"},
      {"a quoted condition", "1'%20OR%20'1'='1", &owner_token, 404, "Project not found"},
      {"no such project", "999", &owner_token, 404, "Project not found"},
      {"soft-deleted project", std::to_string(removed.ID), &owner_token, 404, "Project not found"},
      {"administrator who is a stranger", id, &admin_token, 403, "Access denied to project"},
      {"stranger", id, &stranger_token, 403, "Access denied to project"},
      {"soft-deleted membership", id, &former_token, 403, "Access denied to project"},
      {"owner without a membership row", id, &owner_token, 200, ""},
      {"member", id, &member_token, 200, ""},
  };
  for (const ProjectGuardCase& tc : cases) {
    // The real route shows that the guard is in place there; the probe route shows whether a
    // handler ran behind it.
    for (const std::string prefix : {"/api/v1/projects/", "/probe/"}) {
      // The counter keeps growing over the cases, so each request is compared with its own
      // starting value.
      const int runs_before = probe_runs_;
      HttpResult r = Get(prefix + tc.project_id, {BearerHeader(*tc.token)});
      EXPECT_EQ(r.status, tc.status) << tc.name << " on " << prefix << ": " << r.body;
      if (tc.status != 200) {
        EXPECT_EQ(r.body, Failure(tc.error)) << tc.name << " on " << prefix;
        EXPECT_EQ(probe_runs_, runs_before) << tc.name << ": the handler ran";
      }
    }
  }

  // The admitted request carries the project, and on request its live members.
  HttpResult probe = Get("/probe/" + id, {BearerHeader(member_token)});
  EXPECT_EQ(probe.body, R"({"id":1,"members":1})");

  // Without the authentication guard in front, the project guard has no user.
  HttpResult unguarded = Get("/unguarded/" + id);
  // This 401 comes from the project guard itself; the authentication guard would have said
  // "Authorization header required".
  EXPECT_EQ(unguarded.status, 401);
  EXPECT_EQ(unguarded.body, Failure("User not authenticated"));

  // Refusals carry the cross-origin headers.
  HttpResult cors = Get("/api/v1/projects/" + id,
                        {BearerHeader(stranger_token), "Origin: http://localhost:3000"});
  // The same rule as for the 401 in GuardRefusalKeepsCrossOriginHeaders, here for a refusal by the
  // second guard.
  EXPECT_EQ(cors.status, 403);
  EXPECT_EQ(cors.Header("Access-Control-Allow-Origin"), "http://localhost:3000");
}

}  // namespace
}  // namespace tarnwell::testing
