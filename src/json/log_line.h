// Log lines as JSON objects (TARNWELL_LOG_FORMAT=json): {"time":...,"level":...,"msg":...}
// and the line's own fields, one object per line, for log shippers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tarnwell::json {

class LogObject {
 public:
  // "time" is UTC in RFC 3339 with milliseconds.
  LogObject(std::string_view level, std::string_view message);
  LogObject& Str(std::string_view key, std::string_view value);
  LogObject& Int(std::string_view key, int64_t value);
  LogObject& Num(std::string_view key, double value);
  // The object and its line break.
  std::string Line();

 private:
  std::string out_;
  JsonWriter w_;
};

// The renderer base/logger takes for its own lines (UseJsonLogs).
std::string RenderLogLine(std::string_view level, std::string_view message);

}  // namespace tarnwell::json
