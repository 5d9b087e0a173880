#include "app.h"

#include "web/access_log.h"
#include "web/cors.h"
#include "web/recovery.h"

namespace tarnwell {

std::unique_ptr<web::Engine> BuildEngine(const AppSettings& settings) {
  auto engine = std::make_unique<web::Engine>();
  engine->Use(web::AccessLog(settings.log_colors));
  engine->Use(web::Recovery());
  engine->Use(web::Cors({settings.config.cors_origins}));

  // Health: a plain object with its keys sorted, not the envelope; touches nothing else.
  engine->root().GET(
      "/health",
      [](web::Context& c) { c.JSON(200, R"({"message":"Tarnwell API is running","status":"ok"})"); },
      web::InlineRoute());

  return engine;
}

}  // namespace tarnwell
