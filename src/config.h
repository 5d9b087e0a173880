// Settings, read once from the environment at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

struct Config {
  // TARNWELL_CORS_ORIGINS: comma-separated, trimmed and lower-cased.
  std::vector<std::string> cors_origins = {"http://localhost:3000", "http://localhost:3001"};
  // TARNWELL_JWT_SECRET; when unset, a key generated once and kept in "tarnwell.secret".
  std::string jwt_secret;
  // TARNWELL_TOKEN_TTL, in seconds.
  int64_t token_ttl_seconds = 86400;
  // TARNWELL_ADMIN_EMAIL.
  std::string admin_email = "admin@tarnwell.local";
  // TARNWELL_ADMIN_PASSWORD; when unset, a password is generated on the start that creates
  // the account and written to "tarnwell-admin-password".
  std::optional<std::string> admin_password;
};

// Reads the settings from the environment. On a bad value returns nothing and sets `error`
// to a message for the start-up log. The signing key is not resolved here (see
// auth/signing_key.h: LoadSigningKey), because that may create a file.
std::optional<Config> LoadConfig(std::string& error);

}  // namespace tarnwell
