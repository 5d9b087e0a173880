/*
 * Builds the JSON envelope shared by these answers: success and message are always written, data
 * and error only when non-empty. The helpers fill an APIResponse, render it and send it with the
 * given or a fixed status.
 */
#include "api/response.h"

namespace tarnwell::api {

std::string APIResponse::ToJson() const {
  std::string out;
  json::JsonWriter w(out);
  w.BeginObject().Key("success").Bool(Success).Key("message").String(Message);
  // Data must already be valid JSON, since it is inserted without quoting or escaping.
  if (!Data.empty()) w.Key("data").Raw(Data);
  if (!Error.empty()) w.Key("error").String(Error);
  w.EndObject();
  return out;
}

void ErrorResponse(web::Context& c, int status, std::string_view message) {
  APIResponse r;
  r.Error = std::string(message);
  c.JSON(status, r.ToJson());
}

void StoreUnavailable(web::Context& c) {
  c.SetHeader("Retry-After", "1");
  ErrorResponse(c, 503, "Service temporarily unavailable");
}

// Keeps a missing record apart from a failed read: only the former gets the caller's status,
// anything else becomes a 503 that invites a retry.
void LookupFailed(web::Context& c, const Status& status, int not_found_status,
                  std::string_view not_found) {
  if (status.not_found()) return ErrorResponse(c, not_found_status, not_found);
  StoreUnavailable(c);
}

// The specific message goes into data.error, while the top-level error stays "Validation failed".
void BindingErrorResponse(web::Context& c, std::string_view binding_error) {
  APIResponse r;
  std::string data;
  json::JsonWriter w(data);
  w.BeginObject().Key("error").String(binding_error).EndObject();
  r.Data = std::move(data);
  r.Error = "Validation failed";
  c.JSON(400, r.ToJson());
}

void SuccessResponse(web::Context& c, int status, std::string_view message) {
  APIResponse r;
  r.Success = true;
  r.Message = std::string(message);
  c.JSON(status, r.ToJson());
}

}  // namespace tarnwell::api
