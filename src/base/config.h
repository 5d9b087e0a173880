// Settings, read once from the environment at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_networks.h"
#include "base/status.h"

namespace tarnwell {

// Where the server listens: `host` empty means every interface.
struct ListenAddress {
  std::string host;
  uint16_t port = 8080;
  std::string text = ":8080";  // as the start-up log names it
};

// How commits reach the database file (TARNWELL_DB_JOURNAL). The mode is kept in the file.
enum class DatabaseJournal {
  // Write-ahead log: readers are never blocked by a writer, a commit appends to the log.
  kWal,
  // The rollback journal: a commit locks readers out while it writes the file.
  kDelete,
};

struct Config {
  // TARNWELL_LISTEN: ":8080", "8080", "127.0.0.1:8080" or "[::1]:8080".
  ListenAddress listen;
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
  // TARNWELL_WEB_CLIENT: "on" (default) serves the web client at /app/ and redirects / to
  // it; "off" leaves both out, for deployments that only want the API.
  bool web_client = true;
  // TARNWELL_DB_JOURNAL: "wal" or "delete".
  DatabaseJournal db_journal = DatabaseJournal::kWal;
  // TARNWELL_DATA_DIR: where tarnwell.db, uploads/, tarnwell.secret and the admin password
  // file live; empty: the working directory.
  std::string data_dir;
  // TARNWELL_SHUTDOWN_TIMEOUT: seconds that requests in flight get to finish on SIGTERM.
  int64_t shutdown_timeout_seconds = 10;
  // TARNWELL_LOGIN_MAX_FAILURES: failed logins of one e-mail from one client address within
  // the window before further attempts answer 429; 0 switches the throttle off.
  int64_t login_max_failures = 10;
  // TARNWELL_LOGIN_WINDOW: that window, in seconds.
  int64_t login_window_seconds = 900;
  // TARNWELL_TRUSTED_PROXIES: the peers whose forwarding headers name the client; unset:
  // the login throttle goes by the peer, the access log by the headers as it always did.
  std::optional<IpNetworks> trusted_proxies;
  // TARNWELL_PRIVATE_UPLOADS=1: /uploads/* only for the file's project's owner and members.
  bool private_uploads = false;
  // TARNWELL_METRICS=1: GET /metrics in the Prometheus text format.
  bool metrics = false;
  // TARNWELL_DATABASE_URL: a postgres:// URL selects PostgreSQL as the shared store; empty
  // means tarnwell.db (SQLite) in the working directory.
  std::string database_url;
  // TARNWELL_UPLOAD_STORE=s3://bucket/prefix: uploads kept in an S3-compatible bucket (the
  // upload directory is then a cache); empty: the upload directory alone. The parts:
  std::string upload_store;  // the setting as given
  std::string s3_bucket;
  std::string s3_prefix;  // "" or ending in "/"
  // TARNWELL_S3_ENDPOINT (default https://s3.<region>.amazonaws.com), TARNWELL_S3_REGION
  // (default us-east-1), TARNWELL_S3_ACCESS_KEY and TARNWELL_S3_SECRET_KEY (required).
  std::string s3_endpoint;
  std::string s3_region = "us-east-1";
  std::string s3_access_key;
  std::string s3_secret_key;
  // TARNWELL_LOG_FORMAT=json: every log line one JSON object; "text" (default): as before.
  bool json_logs = false;
};

// Reads the settings from the environment. On a bad value fails with a message for the
// start-up log. The signing key is not resolved here (see auth/signing_key.h:
// LoadSigningKey), because that may create a file.
Result<Config> LoadConfig();

// Parses a TARNWELL_LISTEN value: a port alone, ":port", "ipv4:port", "localhost:port" or
// "[ipv6]:port", with a port from 1 to 65535.
Result<ListenAddress> ParseListenAddress(std::string_view value);
// Makes config.data_dir (when given) the working directory, creating it when missing, so
// every relative path the server keeps (the database, "uploads/...", the key) resolves in
// it. Gives the absolute path of the data directory.
Result<std::string> EnterDataDirectory(const Config& config);

}  // namespace tarnwell
