/*
 * Turns the TARNWELL_ environment variables into a Config and moves the process into its data
 * directory. LoadConfig starts from the defaults in Config, overrides those that are set, and
 * returns at the first invalid value, so a caller gets either a complete Config or an error.
 * EnterDataDirectory then takes that Config and changes the working directory of the whole
 * process, so it has to run before files with relative paths, such as the signing key, are opened.
 */
#include "base/config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/text.h"

namespace tarnwell {

namespace {

// Null means unset, while a variable set to nothing gives an empty string. LoadConfig relies on
// the difference: some settings treat empty as unset, others refuse it.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

// from_chars stops at the first character that is not a digit, so r.ptr must reach the end: "80x"
// fails, as do "0" and "65536". On failure port is left alone.
bool ParsePort(std::string_view s, uint16_t& port) {
  unsigned value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || value == 0 ||
      value > 65535)
    return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// A whole number within [min, max], with nothing after it.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  std::string_view s = TrimSpace(text);
  int64_t value = 0;
  // A number too large for int64_t is reported in r.ec. A leading minus is read, a leading plus is
  // not.
  auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// "1" or "0", blanks around allowed.
std::optional<bool> ParseFlag(std::string_view text) {
  const std::string_view s = TrimSpace(text);
  if (s == "1") return true;
  if (s == "0") return false;
  return std::nullopt;
}

}  // namespace

Result<ListenAddress> ParseListenAddress(std::string_view value) {
  const std::string shown(value);
  auto invalid = [&](const std::string& why) {
    return Status::Error("Invalid TARNWELL_LISTEN \"" + shown + "\": " + why);
  };
  std::string_view s = TrimSpace(value);
  std::string_view host;
  std::string_view port_text = s;
  bool bracketed = false;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    // The size test comes before s[close + 1], so a value ending in "]" is not read past its end.
    // For "[::1]:8080" close is 4: host becomes the three characters "::1" and the port text
    // starts at index 6.
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return invalid("expected [ipv6]:port");
    host = s.substr(1, close - 1);
    port_text = s.substr(close + 2);
    bracketed = true;
  } else if (size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    host = s.substr(0, colon);
    port_text = s.substr(colon + 1);
    // The split is at the last colon, so a colon left in host means an unbracketed IPv6 address,
    // whose last group can't be told from a port.
    if (host.find(':') != std::string_view::npos)
      return invalid("an IPv6 address must be written in brackets, as [::1]:8080");
  }
  ListenAddress out;
  if (!ParsePort(port_text, out.port)) return invalid("the port must be a number from 1 to 65535");
  if (bracketed) {
    in6_addr a6{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &a6) != 1)
      return invalid("\"" + std::string(host) + "\" is not an IPv6 address");
    out.host = host;
    out.text = "[" + out.host + "]:" + std::to_string(out.port);
    return out;
  }
  // An empty host, from ":8080" or "8080", leaves out.host at its default; both give the text
  // ":8080".
  if (!host.empty()) {
    in_addr a4{};
    if (host == "localhost") {
      out.host = "127.0.0.1";
    } else if (inet_pton(AF_INET, std::string(host).c_str(), &a4) == 1) {
      out.host = host;
    } else {
      return invalid("\"" + std::string(host) +
                     "\" is not an IPv4 address, \"localhost\" or a bracketed IPv6 address");
    }
  }
  out.text = std::string(host) + ":" + std::to_string(out.port);
  return out;
}

Result<Config> LoadConfig() {
  Config c;
  if (const char* v = Env("TARNWELL_LISTEN"); v && !TrimSpace(v).empty()) {
    auto listen = ParseListenAddress(v);
    if (!listen) return listen.status();
    c.listen = std::move(*listen);
  }
  if (const char* v = Env("TARNWELL_CORS_ORIGINS")) {
    // Setting the variable replaces the default origins rather than adding to them, so an empty
    // value leaves the list empty.
    c.cors_origins.clear();
    std::string_view rest = v;
    while (true) {
      size_t comma = rest.find(',');
      std::string origin(TrimSpace(rest.substr(0, comma)));
      std::transform(origin.begin(), origin.end(), origin.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (!origin.empty()) {
        if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) {
          return Status::Error("Invalid TARNWELL_CORS_ORIGINS: origin \"" + origin +
                               "\" must begin with http:// or https://");
        }
        c.cors_origins.push_back(std::move(origin));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Taken exactly as given: blanks at either end belong to the secret.
  if (const char* v = Env("TARNWELL_JWT_SECRET")) c.jwt_secret = v;
  if (const char* v = Env("TARNWELL_TOKEN_TTL")) {
    std::string_view s = TrimSpace(v);
    int64_t ttl = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), ttl);
    // Zero must not pass, since GenerateToken issues nothing for a lifetime of zero or less.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || ttl <= 0) {
      return Status::Error("Invalid TARNWELL_TOKEN_TTL: expected a positive number of seconds");
    }
    c.token_ttl_seconds = ttl;
  }
  if (const char* v = Env("TARNWELL_DB_JOURNAL")) {
    const std::string_view s = TrimSpace(v);
    if (s == "wal") {
      c.db_journal = DatabaseJournal::kWal;
    } else if (s == "delete") {
      c.db_journal = DatabaseJournal::kDelete;
    } else {
      return Status::Error("Invalid TARNWELL_DB_JOURNAL: expected wal or delete");
    }
  }
  // An empty value counts as unset here, so the default stands.
  if (const char* v = Env("TARNWELL_ADMIN_EMAIL"); v && *v) c.admin_email = v;
  if (const char* v = Env("TARNWELL_ADMIN_PASSWORD"); v && *v) c.admin_password = v;
  if (const char* v = Env("TARNWELL_DATA_DIR")) c.data_dir = std::string(TrimSpace(v));
  if (const char* v = Env("TARNWELL_SHUTDOWN_TIMEOUT")) {
    auto seconds = ParseInteger(v, 0, 86400);
    if (!seconds) {
      return Status::Error(
          "Invalid TARNWELL_SHUTDOWN_TIMEOUT: expected a number of seconds from 0 to 86400");
    }
    c.shutdown_timeout_seconds = *seconds;
  }
  if (const char* v = Env("TARNWELL_LOGIN_MAX_FAILURES")) {
    auto n = ParseInteger(v, 0, 1000000);
    if (!n) {
      return Status::Error(
          "Invalid TARNWELL_LOGIN_MAX_FAILURES: expected a number from 0 (off) to 1000000");
    }
    c.login_max_failures = *n;
  }
  if (const char* v = Env("TARNWELL_LOGIN_WINDOW")) {
    auto n = ParseInteger(v, 1, 86400 * 30);
    if (!n) {
      return Status::Error(
          "Invalid TARNWELL_LOGIN_WINDOW: expected a number of seconds from 1 to 2592000");
    }
    c.login_window_seconds = *n;
  }
  if (const char* v = Env("TARNWELL_PRIVATE_UPLOADS")) {
    auto flag = ParseFlag(v);
    if (!flag) {
      return Status::Error("Invalid TARNWELL_PRIVATE_UPLOADS: expected 1 (on) or 0 (off)");
    }
    c.private_uploads = *flag;
  }
  if (const char* v = Env("TARNWELL_LOG_FORMAT")) {
    const std::string_view format = TrimSpace(v);
    if (format != "text" && format != "json") {
      return Status::Error("Invalid TARNWELL_LOG_FORMAT: expected text or json");
    }
    c.json_logs = format == "json";
  }
  if (const char* v = Env("TARNWELL_METRICS")) {
    auto flag = ParseFlag(v);
    if (!flag) {
      return Status::Error("Invalid TARNWELL_METRICS: expected 1 (on) or 0 (off)");
    }
    c.metrics = *flag;
  }
  if (const char* v = Env("TARNWELL_TRUSTED_PROXIES")) {
    auto proxies = IpNetworks::Parse(v);
    if (!proxies) return Status::Error("Invalid TARNWELL_TRUSTED_PROXIES: " + proxies.message());
    c.trusted_proxies = std::move(*proxies);
  }
  if (const char* v = Env("TARNWELL_WEB_CLIENT")) {
    const std::string_view s = TrimSpace(v);
    if (s == "off") {
      c.web_client = false;
    } else if (s != "on") {
      return Status::Error("Invalid TARNWELL_WEB_CLIENT: expected on or off");
    }
  }
  if (const char* v = Env("TARNWELL_DATABASE_URL"); v && *v) {
    const std::string_view url = v;
    if (!url.starts_with("postgres://") && !url.starts_with("postgresql://")) {
      // The value may hold a password: it is not repeated in the log.
      return Status::Error(
          "Invalid TARNWELL_DATABASE_URL: expected a postgres:// or postgresql:// URL");
    }
    c.database_url = v;
  }
  // The S3 variables are read only inside this block, so without an upload store they are ignored,
  // even when invalid.
  if (const char* v = Env("TARNWELL_UPLOAD_STORE"); v && *v) {
    const std::string_view store = TrimSpace(v);
    if (!store.starts_with("s3://")) {
      return Status::Error(
          "Invalid TARNWELL_UPLOAD_STORE: expected s3://bucket or s3://bucket/prefix");
    }
    std::string_view rest = store.substr(5);
    const size_t slash = rest.find('/');
    c.s3_bucket = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) c.s3_prefix = std::string(rest.substr(slash + 1));
    while (!c.s3_prefix.empty() && c.s3_prefix.front() == '/') c.s3_prefix.erase(0, 1);
    if (!c.s3_prefix.empty() && c.s3_prefix.back() != '/') c.s3_prefix += '/';
    if (c.s3_bucket.empty()) {
      return Status::Error(
          "Invalid TARNWELL_UPLOAD_STORE: expected s3://bucket or s3://bucket/prefix");
    }
    c.upload_store = std::string(store);
    if (const char* r = Env("TARNWELL_S3_REGION"); r && *r) c.s3_region = std::string(TrimSpace(r));
    // The region must be settled by now, as it is part of the default endpoint; an explicit
    // endpoint then replaces the whole URL.
    c.s3_endpoint = "https://s3." + c.s3_region + ".amazonaws.com";
    if (const char* e = Env("TARNWELL_S3_ENDPOINT"); e && *e) {
      c.s3_endpoint = std::string(TrimSpace(e));
      while (!c.s3_endpoint.empty() && c.s3_endpoint.back() == '/') c.s3_endpoint.pop_back();
      if (!c.s3_endpoint.starts_with("http://") && !c.s3_endpoint.starts_with("https://")) {
        return Status::Error("Invalid TARNWELL_S3_ENDPOINT: expected an http:// or https:// URL");
      }
    }
    if (const char* k = Env("TARNWELL_S3_ACCESS_KEY")) c.s3_access_key = k;
    if (const char* k = Env("TARNWELL_S3_SECRET_KEY")) c.s3_secret_key = k;
    if (c.s3_access_key.empty() || c.s3_secret_key.empty()) {
      return Status::Error(
          "TARNWELL_UPLOAD_STORE needs TARNWELL_S3_ACCESS_KEY and TARNWELL_S3_SECRET_KEY");
    }
  }
  return c;
}

// With no data_dir the process stays where it is. The path returned is read back after the move,
// so it is absolute even when data_dir is relative.
Result<std::string> EnterDataDirectory(const Config& config) {
  std::error_code ec;
  if (!config.data_dir.empty()) {
    const std::filesystem::path dir(config.data_dir);
    // is_directory follows symbolic links, so a link to a directory is entered as it is. Its error
    // is not tested, because create_directories sets ec afresh.
    if (!std::filesystem::is_directory(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) {
        return Status::Error("Failed to create data directory " + config.data_dir + ": " +
                             ec.message());
      }
    }
    if (::chdir(dir.c_str()) != 0) {
      return Status::Error("Failed to enter data directory " + config.data_dir + ": " +
                           std::strerror(errno));
    }
  }
  auto here = std::filesystem::current_path(ec);
  if (ec) {
    return Status::Error("Failed to read the working directory: " + ec.message());
  }
  return here.string();
}

}  // namespace tarnwell
