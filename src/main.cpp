// Start-up: settings, database, default administrator, engine, then serve on TARNWELL_LISTEN.
#include <unistd.h>

#include "admin.h"
#include "app.h"
#include "auth/signing_key.h"
#include "base/config.h"
#include "base/logger.h"
#include "models/database.h"
#include "web/server.h"

namespace {

// Closes the database when start-up returns or unwinds, not on a fatal exit.
struct DatabaseCloser {
  ~DatabaseCloser() { tarnwell::models::CloseDB(); }
};

}  // namespace

int main() {
  using namespace tarnwell;
  std::string error;
  auto config = LoadConfig(error);
  if (!config) LogFatal(error);

  models::DatabaseOptions database;
  database.journal = config->db_journal;
  models::InitDB(database);
  DatabaseCloser closer;
  createDefaultAdmin(*config);

  AppSettings settings;
  settings.config = *config;
  settings.log_colors = isatty(STDOUT_FILENO) == 1;
  auto key = auth::LoadSigningKey(*config, error);
  if (!key) LogFatal(error);
  settings.signing_key = std::move(*key);

  auto engine = BuildEngine(settings);
  web::ServerOptions options;
  options.host = config->listen.host;
  options.port = config->listen.port;
  web::Server server(*engine, options);
  LogLine("Starting server on " + config->listen.text);
  if (auto err = server.Listen()) LogFatal("Failed to start server:" + *err);
  server.Run();
  return 0;
}
