/*
 * Answers registration, login, and the signed-in user's profile and password requests. Register
 * and Login bind the JSON body, consult the store, and finish through one shared payload of token
 * and user. The other handlers start from the user RequireUser supplies, and the two that change
 * it save that same record. Login also works with an optional throttle, which is asked before any
 * password check, told of refused credentials, and told of success once a token exists.
 */
#include "api/auth.h"

#include <optional>
#include <string>

#include "api/guards.h"
#include "api/response.h"
#include "api/support.h"
#include "models/records.h"
#include "models/store.h"
#include "web/access_log.h"

namespace tarnwell::api {

namespace {

// The profile change body: no rules, every field optional.
struct ProfileChangeBody {
  std::string FirstName;
  std::string LastName;
  std::string Avatar;
  static const json::BindSchema<ProfileChangeBody>& Schema() {
    static const json::BindSchema<ProfileChangeBody> k{
        "",
        {
            {"FirstName", "first_name", &ProfileChangeBody::FirstName, ""},
            {"LastName", "last_name", &ProfileChangeBody::LastName, ""},
            {"Avatar", "avatar", &ProfileChangeBody::Avatar, ""},
        }};
    return k;
  }
};

// The password change body.
struct PasswordChangeBody {
  std::string CurrentPassword;
  std::string NewPassword;
  static const json::BindSchema<PasswordChangeBody>& Schema() {
    static const json::BindSchema<PasswordChangeBody> k{
        "",
        {
            {"CurrentPassword", "current_password", &PasswordChangeBody::CurrentPassword,
             "required"},
            {"NewPassword", "new_password", &PasswordChangeBody::NewPassword, "required,min=6"},
        }};
    return k;
  }
};

// The payload of registration and login.
struct AuthResponse {
  std::string Token;
  // Borrowed, not owned: the user must outlive the payload, and WriteJson dereferences the pointer
  // without a null check.
  const models::User* User = nullptr;
};

// Key("user") leaves the object waiting for a value, which models::WriteJson supplies, so that
// call has to come before EndObject.
void WriteJson(json::JsonWriter& w, const AuthResponse& r) {
  w.BeginObject().Key("token").String(r.Token).Key("user");
  models::WriteJson(w, *r.User);
  w.EndObject();
}

// A login for an unknown e-mail still runs one bcrypt comparison, against this account's
// hash, so that the answer takes as long as a wrong password does and the timing does not
// tell which addresses have accounts. Hashed once, on first use; the static's
// initialisation is thread-safe.
const models::User& TimingDummy() {
  static const models::User kDummy = [] {
    models::User u;
    (void)u.HashPassword("tarnwell-login-timing-dummy");
    return u;
  }();
  return kDummy;
}

// The lambda captures payload by reference, and payload holds the caller's user by address, so
// both must stay alive until the body has been written.
void AnswerAuth(web::Context& c, int status, std::string_view message, std::string token,
                const models::User& user) {
  AuthResponse payload{std::move(token), &user};
  SuccessResponse(c, status, message, [&](json::JsonWriter& w) { WriteJson(w, payload); });
}

}  // namespace

// Each row ties a JSON key to the member it fills and the rules checked during binding. The static
// is built on the first call, so the returned reference stays valid afterwards.
const json::BindSchema<RegisterRequest>& RegisterRequest::Schema() {
  static const json::BindSchema<RegisterRequest> k{
      "RegisterRequest",
      {
          {"Email", "email", &RegisterRequest::Email, "required,email"},
          {"Password", "password", &RegisterRequest::Password, "required,min=6"},
          {"FirstName", "first_name", &RegisterRequest::FirstName, "required"},
          {"LastName", "last_name", &RegisterRequest::LastName, "required"},
      }};
  return k;
}

// There is no min=6 rule here, unlike registration: a five-character password passes binding and
// is refused, if wrong, with the same 401 as any other.
const json::BindSchema<LoginRequest>& LoginRequest::Schema() {
  static const json::BindSchema<LoginRequest> k{
      "LoginRequest",
      {
          {"Email", "email", &LoginRequest::Email, "required,email"},
          {"Password", "password", &LoginRequest::Password, "required"},
      }};
  return k;
}

void Register(web::Context& c, const auth::TokenSettings& tokens) {
  RegisterRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // A failed lookup is not an answer of its own: the unique index still guards the insert.
  models::User existing;
  if (models::First(existing, "email = ?", {models::Value(req.Email)}).ok()) {
    return ErrorResponse(c, 409, "User with this email already exists");
  }

  models::User user;
  user.Email = req.Email;
  user.FirstName = req.FirstName;
  user.LastName = req.LastName;
  // The role is fixed here and has no row in the schema, so the request body cannot choose it.
  user.Role = "member";
  if (!user.HashPassword(req.Password).ok())
    return ErrorResponse(c, 500, "Failed to hash password");
  // A duplicate e-mail that got past the lookup, for instance from two simultaneous registrations,
  // fails here and is answered with 500 rather than 409.
  if (!models::Insert(user).ok()) return ErrorResponse(c, 500, "Failed to create user");

  auto token = auth::GenerateToken(user, tokens);
  // The account is already stored at this point. After a token failure the client can still log
  // in, while registering again with that e-mail meets the 409 above.
  if (!token) return ErrorResponse(c, 500, "Failed to generate token");
  AnswerAuth(c, 201, "User created successfully", std::move(*token), user);
}

void Login(web::Context& c, const auth::TokenSettings& tokens, const LoginLimits& limits) {
  LoginRequest req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // A pair over its limit is refused before any password is checked.
  std::string client;
  if (limits.throttle != nullptr) {
    // The client address is the second half of the throttle key, next to the e-mail. Without a
    // trusted setting the connection's own remote address is used.
    client = limits.trusted != nullptr ? web::ClientAddress(c, *limits.trusted)
                                       : c.request().remote_address;
    const int64_t wait =
        limits.throttle->RetryAfter(req.Email, client, LoginThrottle::Clock::now());
    // A positive wait is sent as Retry-After, which HTTP reads as whole seconds; zero or less lets
    // the attempt go on.
    if (wait > 0) {
      c.SetHeader("Retry-After", std::to_string(wait));
      return ErrorResponse(c, 429, "Too many login attempts");
    }
  }
  // Shared by the unknown e-mail and the wrong password, so both count as a failed attempt and get
  // an identical answer.
  auto refuse = [&] {
    if (limits.throttle != nullptr) {
      limits.throttle->Failed(req.Email, client, LoginThrottle::Clock::now());
    }
    ErrorResponse(c, 401, "Invalid email or password");
  };

  models::User user;
  const Status found = models::First(user, "email = ?", {models::Value(req.Email)});
  // A store error leaves before refuse, so an outage does not count against the client's login
  // limit.
  if (!found.ok() && !found.not_found()) return StoreUnavailable(c);  // not a wrong password
  if (!found.ok()) {
    (void)TimingDummy().CheckPassword(req.Password);
    return refuse();
  }
  if (!user.CheckPassword(req.Password)) return refuse();

  auto token = auth::GenerateToken(user, tokens);
  if (!token) return ErrorResponse(c, 500, "Failed to generate token");
  // Reported after the token is made: a 500 from token generation leaves the throttle's record of
  // this pair as it was.
  if (limits.throttle != nullptr) limits.throttle->Succeeded(req.Email, client);
  AnswerAuth(c, 200, "Login successful", std::move(*token), user);
}

void GetProfile(web::Context& c) {
  models::User* user = RequireUser(c);
  // Nothing is written here for a null user, so the refusal has to come from RequireUser itself.
  if (user == nullptr) return;
  RecordResponse(c, 200, "Profile retrieved successfully", *user);
}

// Merges the body into the signed-in user's record. For example, first_name "Ann" with last_name
// "" changes the first name and leaves the last name as stored.
void UpdateProfile(web::Context& c) {
  models::User* user = RequireUser(c);
  if (user == nullptr) return;
  ProfileChangeBody req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // Empty values keep the stored ones, so no field can be cleared.
  if (!req.FirstName.empty()) user->FirstName = req.FirstName;
  if (!req.LastName.empty()) user->LastName = req.LastName;
  if (!req.Avatar.empty()) user->Avatar = req.Avatar;
  // The in-memory user already carries the new values when Save fails, so it must not be taken for
  // the stored state after that.
  if (!models::Save(*user).ok()) return ErrorResponse(c, 500, "Failed to update profile");
  RecordResponse(c, 200, "Profile updated successfully", *user);
}

void ChangePassword(web::Context& c) {
  models::User* user = RequireUser(c);
  if (user == nullptr) return;
  PasswordChangeBody req;
  if (Status bound = json::Bind(c.Body(), req); !bound.ok()) {
    return BindingErrorResponse(c, bound.message());
  }

  // This check must precede HashPassword, which replaces the hash that the current password is
  // compared with.
  if (!user->CheckPassword(req.CurrentPassword)) {
    return ErrorResponse(c, 400, "Current password is incorrect");
  }
  if (!user->HashPassword(req.NewPassword).ok()) {
    return ErrorResponse(c, 500, "Failed to hash new password");
  }
  // HashPassword changes the in-memory user alone; the new password takes effect in the store with
  // this Save.
  if (!models::Save(*user).ok()) return ErrorResponse(c, 500, "Failed to update password");
  SuccessResponse(c, 200, "Password changed successfully");
}

}  // namespace tarnwell::api
