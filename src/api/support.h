// What the handlers share after their preamble (RequireUser / RequireProject in guards.h):
// reading an id out of the request, reading a record back after a write, answering with
// one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "api/response.h"
#include "json/json.h"
#include "models/records.h"
#include "models/store.h"
#include "web/context.h"

namespace tarnwell::api {

// An id given as request text (a path segment, a form value): ASCII digits only, leading
// zeros allowed, at most 4294967295.
std::optional<uint32_t> ParseRequestID(std::string_view text);

// The record read again by its id with `preloads`, in place of what it holds. A failed read
// is not reported: the record then stays as written, and the answer carries that.
template <class T>
void ReadBack(T& record, const models::Preloads& preloads) {
  T fresh;
  if (models::FirstByID(fresh, models::Value(record.ID), preloads).ok()) {
    record = std::move(fresh);
  }
}

// The success envelope with one record as its data.
template <class T>
void RecordResponse(web::Context& c, int status, std::string_view message, const T& record) {
  SuccessResponse(c, status, message,
                  [&record](json::JsonWriter& w) { models::WriteJson(w, record); });
}

}  // namespace tarnwell::api
