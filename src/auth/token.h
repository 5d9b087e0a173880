// Access tokens: HS256 JSON Web Tokens in compact form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/binding.h"

namespace tarnwell::models {
struct User;
}

namespace tarnwell::auth {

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

// Issues a token for the user: "user_id", "email", "role", "exp" (now + ttl), "iss".
std::optional<std::string> GenerateToken(const models::User& user, const TokenSettings& settings);

// Verifies a token (without the "Bearer " prefix) under `key`; fills `claims` from it.
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims);
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims, int64_t now);

}  // namespace tarnwell::auth
