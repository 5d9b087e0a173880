/*
 * Makes what the end-to-end tests send, signed bearer headers and multipart bodies, and reads what
 * comes back through a view over parsed JSON. Parse puts the tree under shared ownership, and a
 * successful operator[] hands on the same root with a pointer deeper into it, so a view stays
 * valid after the Json it came from is gone. Typed reads go through Expect, which records a
 * failure without stopping the test and lets the reader return an empty value. The remaining
 * probes ask the file system and the process directly.
 */
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "auth/token.h"

namespace tarnwell::testing {

namespace {

// BuildMultipart puts two more dashes in front of this text. Nothing searches the part data for
// it, so data containing that delimiter line would be split there by the receiver.
constexpr const char* kBoundary = "----tarnwell-test-boundary-7d2f9c";

// The whole of `text` as an integer; a test failure when it is not one.
template <class Int>
Int ParseWhole(const std::string& text) {
  Int out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character it cannot use, so the end check is what rejects "1.5":
  // the test fails and 1 comes back. For an unsigned Int, "-1" does not parse at all and gives 0.
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size())
      << "\"" << text << "\" is no integer in range";
  return ec == std::errc() ? out : 0;
}

}  // namespace

std::string TokenFor(const models::User& user, const std::string& signing_key) {
  auto token = auth::GenerateToken(user, {signing_key, 3600});
  EXPECT_TRUE(token.has_value()) << "token for " << user.Email;
  return token.value_or("");
}

std::string BearerHeader(std::string_view token) {
  return "Authorization: Bearer " + std::string(token);
}

std::string BearerFor(const models::User& user, const std::string& signing_key) {
  return BearerHeader(TokenFor(user, signing_key));
}

Json Json::Parse(std::string_view text) {
  json::JsonParseResult parsed = json::ParseJson(text);
  if (!parsed.ok) {
    ADD_FAILURE() << "not JSON (" << parsed.error << "): " << text.substr(0, 500);
    return Json();
  }
  auto root = std::make_shared<const json::JsonValue>(std::move(parsed.value));
  // Taken before root is moved into the view, since a moved-from shared_ptr would give null.
  const json::JsonValue* value = root.get();
  return Json(std::move(root), value);
}

Json Json::operator[](std::string_view key) const {
  if (!IsObject()) return Json();
  const json::JsonValue* found = nullptr;
  for (const auto& [k, v] : value_->members) {
    // No break here, so that a later duplicate replaces an earlier one: {"a":1,"a":2} gives 2 for
    // "a".
    if (k == key) found = &v;
  }
  return found ? Json(root_, found) : Json();
}

Json Json::operator[](size_t index) const {
  if (!IsArray() || index >= value_->items.size()) return Json();
  return Json(root_, &value_->items[index]);
}

bool Json::Expect(std::initializer_list<json::JsonValue::Kind> kinds, std::string_view what) const {
  if (Exists() && std::find(kinds.begin(), kinds.end(), value_->kind) != kinds.end()) return true;
  ADD_FAILURE() << "wanted " << what << ", got "
                << (Exists() ? std::string(json::JsonKindName(value_->kind)) : "nothing");
  return false;
}

size_t Json::size() const {
  using Kind = json::JsonValue::Kind;
  if (!Expect({Kind::kArray, Kind::kObject}, "an array or an object")) return 0;
  return IsArray() ? value_->items.size() : value_->members.size();
}

std::vector<Json> Json::Items() const {
  std::vector<Json> out;
  if (!Expect({json::JsonValue::Kind::kArray}, "an array")) return out;
  for (const json::JsonValue& item : value_->items) out.push_back(Json(root_, &item));
  return out;
}

std::vector<std::string> Json::Keys() const {
  std::vector<std::string> keys;
  if (!Expect({json::JsonValue::Kind::kObject}, "an object")) return keys;
  for (const auto& [k, v] : value_->members) keys.push_back(k);
  return keys;
}

std::string Json::Str() const {
  using Kind = json::JsonValue::Kind;
  return Expect({Kind::kString, Kind::kNumber}, "a string or a number") ? value_->text : "";
}

int64_t Json::Int() const {
  if (!Expect({json::JsonValue::Kind::kNumber}, "a number")) return 0;
  // Works from the literal text rather than a double, so 9007199254740993 (2^53 + 1) keeps its
  // last digit.
  return ParseWhole<int64_t>(value_->text);
}

uint64_t Json::Uint() const {
  if (!Expect({json::JsonValue::Kind::kNumber}, "a number")) return 0;
  return ParseWhole<uint64_t>(value_->text);
}

bool Json::Bool() const {
  return Expect({json::JsonValue::Kind::kBool}, "a bool") && value_->boolean;
}

std::string Json::Scalar() const {
  // Bypasses Expect because PrintTo uses this to show a view, and a missing value must have a
  // printable form too.
  if (!Exists()) return "<missing>";
  switch (value_->kind) {
    case json::JsonValue::Kind::kNull:
      return "null";
    case json::JsonValue::Kind::kBool:
      return value_->boolean ? "true" : "false";
    case json::JsonValue::Kind::kNumber:
      return value_->text;
    case json::JsonValue::Kind::kString:
      return "\"" + value_->text + "\"";
    case json::JsonValue::Kind::kArray:
      return "[...]";
    case json::JsonValue::Kind::kObject:
      return "{...}";
  }
  return "";
}

MultipartBody BuildMultipart(const std::vector<FormPart>& parts) {
  MultipartBody out;
  out.content_type = std::string("multipart/form-data; boundary=") + kBoundary;
  for (const FormPart& p : parts) {
    out.body += "--";
    out.body += kBoundary;
    out.body += "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) out.body += "; filename=\"" + *p.file_name + "\"";
    out.body += p.disposition_extra;
    out.body += "\r\n";
    if (p.content_type) out.body += "Content-Type: " + *p.content_type + "\r\n";
    out.body += "\r\n";
    out.body += p.data;
    // This CRLF belongs to the next delimiter, not to the data; without it the boundary would not
    // start a line.
    out.body += "\r\n";
  }
  out.body += "--";
  out.body += kBoundary;
  out.body += "--\r\n";
  return out;
}

std::vector<std::string> DirEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t PermissionBits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps setuid, setgid and sticky: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // Skips the six characters of the label; strtoul passes over the blank after it and reads
      // octal, so 0022 gives 18 decimal.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied at once, as setenv may invalidate what getenv returned. It reads name_ because name has
  // been moved from.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was set to an empty string still counts as set and is restored as empty, not
  // removed.
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tarnwell::testing
