// The envelope of every API answer: {"success","message","data","error"} in that order,
// "data" only when there is a payload, "error" only when not empty.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.h"
#include "models/store.h"
#include "web/context.h"

namespace tarnwell::api {

// The envelope written field by field; `Data` is already-rendered JSON, empty for none.
struct APIResponse {
  bool Success = false;
  std::string Message;
  std::string Data;
  std::string Error;

  std::string ToJson() const;
};

// The failure form: success false, empty message, the error text, no data.
void ErrorResponse(web::Context& c, int status, std::string_view message);

// A store that failed (locked past its busy wait, an I/O error, a read-only file): 503
// "Service temporarily unavailable" with Retry-After: 1, so that a client tries again rather
// than taking the failure for a missing row (and, in the guards, dropping a valid token).
void StoreUnavailable(web::Context& c);

// A lookup that did not give its row: `not_found_status` with `not_found` when there is no
// such row, StoreUnavailable when the store failed.
void LookupFailed(web::Context& c, const Status& status, int not_found_status,
                  std::string_view not_found);

// The binding-failure form: 400, data {"error": <binding error text>}, "Validation failed".
void BindingErrorResponse(web::Context& c, std::string_view binding_error);

// The success form without payload.
void SuccessResponse(web::Context& c, int status, std::string_view message);

// The success form with a payload written by `write_data(JsonWriter&)` straight into the
// answer buffer (records, lists of records).
template <class WriteData>
void SuccessResponse(web::Context& c, int status, std::string_view message,
                     WriteData&& write_data) {
  // Room for what this call site answered last time, so that a list of a couple of
  // megabytes is not copied through every size on its way up. Most answers fit in 16 KiB.
  static std::atomic<size_t> last_size{0};
  const size_t last = last_size.load(std::memory_order_relaxed);
  std::string body;
  body.reserve(std::max<size_t>(16 * 1024, last + last / 8));
  json::JsonWriter w(body);
  w.BeginObject().Key("success").Bool(true).Key("message").String(message).Key("data");
  write_data(w);
  w.EndObject();
  last_size.store(body.size(), std::memory_order_relaxed);
  c.JSON(status, std::move(body));
}

}  // namespace tarnwell::api
