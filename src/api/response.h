// The envelope of every API answer: {"success","message","data","error"} in that order,
// "data" only when there is a payload, "error" only when not empty.
#pragma once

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
  std::string body;
  // Most answers fit; a list of records grows from here without many copies.
  body.reserve(16 * 1024);
  json::JsonWriter w(body);
  w.BeginObject().Key("success").Bool(true).Key("message").String(message).Key("data");
  write_data(w);
  w.EndObject();
  c.JSON(status, std::move(body));
}

}  // namespace tarnwell::api
