// Serving: settings, data directory, database, default administrator, engine; then the
// listener until SIGTERM or SIGINT, and a graceful stop.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "admin.h"
#include "app.h"
#include "auth/signing_key.h"
#include "base/config.h"
#include "base/logger.h"
#include "base/memory.h"
#include "cli/cli.h"
#include "cli/tool_support.h"
#include "json/log_line.h"
#include "models/database.h"
#include "storage/upload_store.h"
#include "web/server.h"

namespace tarnwell::cli {

namespace {

// Closes the database when start-up returns or unwinds, not on a fatal exit.
struct DatabaseCloser {
  ~DatabaseCloser() { models::CloseDB(); }
};

std::string SignalName(int sig) {
  if (sig == SIGTERM) return "SIGTERM";
  if (sig == SIGINT) return "SIGINT";
  return "signal " + std::to_string(sig);
}

}  // namespace

int Serve() {
  // Blocked before any thread starts, so that every thread inherits the mask and the stop
  // signals wait for sigwait below instead of ending the process where it stands.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto config = LoadConfig();
  if (!config) LogFatal(config.message());
  if (config->json_logs) UseJsonLogs(json::RenderLogLine);
  auto data_dir = EnterDataDirectory(*config);
  if (!data_dir) LogFatal(data_dir.message());
  LogLine("Data directory: " + *data_dir);

  OpenDatabase(*config);
  DatabaseCloser closer;
  createDefaultAdmin(*config);
  storage::SetUploadStore(storage::MakeUploadStore(*config));
  if (!config->upload_store.empty()) {
    LogLine("Uploads kept in " + config->upload_store + " at " + config->s3_endpoint);
  }

  AppSettings settings;
  settings.config = *config;
  settings.log_colors = !config->json_logs && isatty(STDOUT_FILENO) == 1;
  auto key = auth::LoadSigningKey(*config);
  if (!key) LogFatal(key.message());
  settings.signing_key = std::move(*key);

  if (config->metrics) settings.metrics = std::make_shared<web::Metrics>();
  auto engine = BuildEngine(settings);
  web::ServerOptions options;
  options.metrics = settings.metrics;
  options.host = config->listen.host;
  options.port = config->listen.port;
  web::Server server(*engine, options);
  TuneAllocator();
  // Back to within a few MiB of the idle size a second or two after a burst.
  FreeMemoryReleaser releaser(4 * 1024 * 1024);
  const long descriptors = web::RaiseDescriptorLimit();
  LogLine("Open descriptor limit: " +
          (descriptors < 0 ? std::string("unlimited") : std::to_string(descriptors)));
  LogLine("Starting server on " + config->listen.text);
  if (Status listening = server.Listen(); !listening.ok()) {
    LogFatal("Failed to start server:" + listening.message());
  }
  server.Start();

  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  // While the stop takes its time, a second signal ends the process at once.
  std::thread([stop_signals] {
    int again = 0;
    if (sigwait(&stop_signals, &again) != 0) return;
    LogLine("Second " + SignalName(again) + ": stopping at once");
    _exit(128 + again);
  }).detach();

  const auto summary = server.Shutdown(std::chrono::seconds(config->shutdown_timeout_seconds));
  models::CloseDB();
  char took[32];
  std::snprintf(took, sizeof took, "%.2fs", static_cast<double>(summary.took.count()) / 1000);
  std::string line = "Stopped on " + SignalName(sig) + " in " + took + ": ";
  line += summary.cut == 0 ? std::string("every request finished")
                           : std::to_string(summary.cut) + " connection(s) cut at the " +
                                 std::to_string(config->shutdown_timeout_seconds) + "s time-out";
  line += ", database closed";
  LogLine(line);
  return 0;
}

}  // namespace tarnwell::cli
