// Start-up: settings, database, default administrator, engine, then serve on :8080.
#include <unistd.h>

#include "app.h"
#include "config.h"
#include "logger.h"
#include "web/server.h"

int main() {
  using namespace tarnwell;
  std::string error;
  auto config = LoadConfig(error);
  if (!config) LogFatal(error);

  AppSettings settings;
  settings.config = *config;
  settings.log_colors = isatty(STDOUT_FILENO) == 1;

  auto engine = BuildEngine(settings);
  web::Server server(*engine, {});
  LogLine("Starting server on :8080");
  if (auto err = server.Listen()) LogFatal("Failed to start server:" + *err);
  server.Run();
  return 0;
}
