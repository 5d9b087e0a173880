// Helpers of the records' JSON form: lists and association lists of any record.
#pragma once

#include <optional>
#include <vector>

#include "json/json.h"

namespace tarnwell::models {

// A list of records as a JSON array.
template <class T>
void WriteJson(json::JsonWriter& w, const std::vector<T>& records) {
  w.BeginArray();
  for (const T& record : records) WriteJson(w, record);
  w.EndArray();
}

// An association list: null when not loaded, an array (possibly empty) when loaded.
template <class T>
void WriteJson(json::JsonWriter& w, const std::optional<std::vector<T>>& records) {
  if (!records) {
    w.Null();
    return;
  }
  WriteJson(w, *records);
}

}  // namespace tarnwell::models
