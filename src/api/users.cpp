#include "api/users.h"

#include <optional>
#include <string>

#include "api/response.h"
#include "models/store.h"

namespace tarnwell::api {

void FindUser(web::Context& c) {
  const std::optional<std::string> email = c.Query("email");
  if (!email || email->empty()) return ErrorResponse(c, 400, "Email required");
  // The exact address as stored, as at login; the JSON form never carries the hash.
  models::User user;
  const Status found = models::First(user, "email = ?", {models::Value(*email)});
  if (!found.ok()) return LookupFailed(c, found, 404, "User not found");
  SuccessResponse(c, 200, "User retrieved successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, user); });
}

}  // namespace tarnwell::api
