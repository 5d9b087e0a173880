/*
 * Answers a readiness probe from a single Ping of the store, whose status alone decides the
 * database text, the overall status and the choice between 200 and 503.
 */
#include "api/health.h"

#include <chrono>
#include <string>

#include "json/json.h"
#include "models/maintenance.h"

namespace tarnwell::api {

namespace {
constexpr auto kReadBudget = std::chrono::milliseconds(1000);
}  // namespace

void Ready(web::Context& c) {
  const Status store = models::Ping(kReadBudget);
  std::string body;
  json::JsonWriter w(body);
  w.BeginObject().Key("database").String(store.ok() ? "ok" : store.message());
  w.Key("status").String(store.ok() ? "ok" : "unavailable").EndObject();
  c.JSON(store.ok() ? 200 : 503, body);
}

}  // namespace tarnwell::api
