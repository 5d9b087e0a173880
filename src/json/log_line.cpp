/*
 * Builds a log line as one JSON object: the constructor opens it and writes the time, level and
 * message, the field methods append to it, and Line closes it and hands over the text.
 */
#include "json/log_line.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tarnwell::json {

namespace {

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // Milliseconds are padded to three digits, so 7 ms gives ".007Z".
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms.count()));
  return buf;
}

}  // namespace

// The object stays open so that fields can be chained on.
LogObject::LogObject(std::string_view level, std::string_view message) : w_(out_) {
  w_.BeginObject().Key("time").String(UtcNow()).Key("level").String(level);
  w_.Key("msg").String(message);
}

LogObject& LogObject::Str(std::string_view key, std::string_view value) {
  w_.Key(key).String(value);
  return *this;
}

LogObject& LogObject::Int(std::string_view key, int64_t value) {
  w_.Key(key).Int(value);
  return *this;
}

LogObject& LogObject::Num(std::string_view key, double value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6f", value);
  // Raw keeps the formatted text an unquoted number: 0.25 is written as 0.250000.
  w_.Key(key).Raw(buf);
  return *this;
}

// Call it once and last: it closes the object and moves the buffer out.
std::string LogObject::Line() {
  w_.EndObject();
  out_ += '\n';
  return std::move(out_);
}

std::string RenderLogLine(std::string_view level, std::string_view message) {
  return LogObject(level, message).Line();
}

}  // namespace tarnwell::json
