// Access tokens (HS256 JSON Web Tokens in compact form) and the two request guards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "json/binding.h"
#include "web/context.h"

namespace tarnwell::models {
struct User;
}

namespace tarnwell::middleware {

// The token's payload. Registered claims are written only when set.
struct Claims {
  uint64_t UserID = 0;
  std::string Email;
  std::string Role;
  std::string Audience;   // "aud"
  int64_t ExpiresAt = 0;  // "exp", seconds since 1970
  std::string ID;         // "jti"
  int64_t IssuedAt = 0;   // "iat"
  std::string Issuer;     // "iss"
  int64_t NotBefore = 0;  // "nbf"
  std::string Subject;    // "sub"

  // The time claims against `now` (seconds since 1970), with no leeway.
  bool Valid(int64_t now) const;
  std::string ToJson() const;
  static const json::BindSchema<Claims>& Schema();
};

// The token signing key and lifetime, read once at start-up.
struct TokenSettings {
  std::string key;
  int64_t ttl_seconds = 86400;
};

// The signing key: TARNWELL_JWT_SECRET when set, otherwise a random 32-byte key generated
// once and kept in "tarnwell.secret" (mode 0600) in the working directory. Logs which one
// is in use, never the key. Returns nothing and sets `error` when no key can be had.
std::optional<std::string> LoadSigningKey(const Config& config, std::string& error);

// Issues a token for the user: "user_id", "email", "role", "exp" (now + ttl), "iss".
std::optional<std::string> GenerateToken(const models::User& user, const TokenSettings& settings);

// Verifies a token (without the "Bearer " prefix) under `key`; fills `claims` from it.
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims);
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims, int64_t now);

// base64url without padding, and its reader (padding optional).
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Admits a request only with a valid bearer token of a live user; sets "user" (the User)
// and "user_id".
web::Handler AuthMiddleware(std::shared_ptr<const TokenSettings> settings);

// Admits only the owner and the members of the project named by :project_id; sets
// "project" (the Project with its members loaded).
web::Handler ProjectAccessMiddleware();

}  // namespace tarnwell::middleware
