// The envelope of every API answer: {"success","message","data","error"} in that order,
// "data" only when there is a payload, "error" only when not empty.
#pragma once

#include <string>
#include <string_view>

#include "json/json.h"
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
