/*
 * Builds the settings from TARNWELL_ environment variables on top of the defaults in Config. The
 * first invalid value ends the load with a message in error and no settings.
 */
#include "config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarnwell {

namespace {

// Returns a view into the caller's text, which has to outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

}  // namespace

std::optional<Config> LoadConfig(std::string& error) {
  Config c;
  if (const char* v = Env("TARNWELL_CORS_ORIGINS")) {
    // A variable that is set replaces the default list instead of adding to it. Blank pieces
    // between commas are skipped.
    c.cors_origins.clear();
    std::string_view rest = v;
    while (true) {
      size_t comma = rest.find(',');
      std::string origin(Trim(rest.substr(0, comma)));
      std::transform(origin.begin(), origin.end(), origin.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (!origin.empty()) {
        if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) {
          error = "Invalid TARNWELL_CORS_ORIGINS: origin \"" + origin +
                  "\" must begin with http:// or https://";
          return std::nullopt;
        }
        c.cors_origins.push_back(std::move(origin));
      }
      // Must come before the next line: npos + 1 wraps to 0, and the last piece would be read
      // forever.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (const char* v = Env("TARNWELL_JWT_SECRET")) c.jwt_secret = v;
  if (const char* v = Env("TARNWELL_TOKEN_TTL")) {
    std::string_view s = Trim(v);
    int64_t ttl = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), ttl);
    // The whole text has to be a number: "3600s" stops at the "s" and is refused, as are 0,
    // negative and overflowing values.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || ttl <= 0) {
      error = "Invalid TARNWELL_TOKEN_TTL: expected a positive number of seconds";
      return std::nullopt;
    }
    c.token_ttl_seconds = ttl;
  }
  // A variable set to nothing counts as unset here, so the default stays.
  if (const char* v = Env("TARNWELL_ADMIN_EMAIL"); v && *v) c.admin_email = v;
  if (const char* v = Env("TARNWELL_ADMIN_PASSWORD"); v && *v) c.admin_password = v;
  return c;
}

}  // namespace tarnwell
