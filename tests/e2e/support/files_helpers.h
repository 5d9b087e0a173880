// Helpers of the file tests: hand-built multipart bodies, records inserted straight into the
// store, JSON look-ups for assertions and a few file-system probes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/store.h"
#include "web/json.h"

namespace tarnwell::testing {

// One part of a multipart/form-data body: a file part when `file_name` is set, else a plain
// value. `disposition_extra` is appended to the Content-Disposition line as written
// (e.g. "; filename*=UTF-8''a%20b").
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string disposition_extra;
};

struct MultipartBody {
  std::string content_type;  // the request's Content-Type value, boundary included
  std::string body;
};

MultipartBody BuildMultipart(const std::vector<FormPart>& parts);

// Records inserted through the store; each returns the record with its new id.
models::User InsertUser(const std::string& email);
models::Project InsertProject(const std::string& name, uint64_t owner_id);
models::Task InsertTask(const std::string& title, uint64_t project_id, uint64_t created_by_id);

// "Authorization: Bearer <token>" for the user, signed with `signing_key`.
std::string AuthHeader(const models::User& user, const std::string& signing_key);

// Parses an answer body; a parse failure is reported as a test failure (and a null value).
web::JsonValue ParseBody(const std::string& body);
// The member `key` of an object; a test failure and a static null when absent.
const web::JsonValue& At(const web::JsonValue& object, std::string_view key);
// A string or number member's text.
std::string Text(const web::JsonValue& object, std::string_view key);
bool IsNull(const web::JsonValue& object, std::string_view key);

// The names in `dir`, sorted; empty when it does not exist.
std::vector<std::string> DirEntries(const std::filesystem::path& dir);
std::string ReadFileBytes(const std::filesystem::path& path);
// The permission bits of `path` (0 when it cannot be read).
mode_t PermissionBits(const std::filesystem::path& path);
// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

// Sets an environment variable for its lifetime and restores the previous state after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tarnwell::testing
