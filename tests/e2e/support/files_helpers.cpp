/*
 * Builds request bodies, puts records into the store without going through the API, and reads JSON
 * answers and file-system state for assertions. The helpers report trouble as non-fatal test
 * failures and still return a value, so a test runs on after one. Text and IsNull both look their
 * member up through At, which reports a missing key.
 */
#include "support/files_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "middleware/auth.h"

namespace tarnwell::testing {

namespace {

// bcrypt (cost 10) of "password123": hashing at test time would only cost time.
constexpr const char* kPasswordHash =
    "$2b$10$w.HtRIIEAK1Je7CZwsGEs.k/hk8zx197fxvBeq6NKsE4qGiYPDjBy";

// BuildMultipart does not search the parts for this string, so part data must not contain it.
constexpr const char* kBoundary = "----tarnwell-test-boundary-7d2f9c";

}  // namespace

// Names, file names and data are copied without escaping, so a quote or line break in them reaches
// the server as given. An empty list yields only the closing delimiter.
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
    out.body += "\r\n";
  }
  out.body += "--";
  out.body += kBoundary;
  out.body += "--\r\n";
  return out;
}

models::User InsertUser(const std::string& email) {
  models::User user;
  user.Email = email;
  user.Password = kPasswordHash;
  user.FirstName = "Test";
  user.LastName = email.substr(0, email.find('@'));
  auto s = models::Insert(user);
  EXPECT_TRUE(s.ok()) << s.message();
  return user;
}

models::Project InsertProject(const std::string& name, uint64_t owner_id) {
  models::Project project;
  project.Name = name;
  project.OwnerID = owner_id;
  auto s = models::Insert(project);
  EXPECT_TRUE(s.ok()) << s.message();
  return project;
}

models::Task InsertTask(const std::string& title, uint64_t project_id, uint64_t created_by_id) {
  models::Task task;
  task.Title = title;
  task.ProjectID = project_id;
  task.CreatedByID = created_by_id;
  auto s = models::Insert(task);
  EXPECT_TRUE(s.ok()) << s.message();
  return task;
}

std::string AuthHeader(const models::User& user, const std::string& signing_key) {
  auto token = middleware::GenerateToken(user, {signing_key, 3600});
  EXPECT_TRUE(token.has_value());
  return "Authorization: Bearer " + token.value_or("");
}

web::JsonValue ParseBody(const std::string& body) {
  web::JsonParseResult r = web::ParseJson(body);
  EXPECT_TRUE(r.ok) << r.error << " in: " << body.substr(0, 500);
  return std::move(r.value);
}

// The result refers into `object`, so the object must outlive it. When a key is repeated, the
// first one wins.
const web::JsonValue& At(const web::JsonValue& object, std::string_view key) {
  // Static because a reference to it is returned.
  static const web::JsonValue kNull;
  if (object.kind == web::JsonValue::Kind::kObject) {
    for (const auto& [k, v] : object.members) {
      if (k == key) return v;
    }
  }
  ADD_FAILURE() << "no member \"" << key << "\"";
  return kNull;
}

// A missing key is reported twice: by At, and again here because null is neither a string nor a
// number.
std::string Text(const web::JsonValue& object, std::string_view key) {
  const web::JsonValue& v = At(object, key);
  EXPECT_TRUE(v.kind == web::JsonValue::Kind::kString || v.kind == web::JsonValue::Kind::kNumber)
      << "member \"" << key << "\" is " << web::JsonKindName(v.kind);
  return v.text;
}

// A missing member also yields true, but At has then already failed the test.
bool IsNull(const web::JsonValue& object, std::string_view key) {
  return At(object, key).kind == web::JsonValue::Kind::kNull;
}

std::vector<std::string> DirEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file and an empty one both give "".
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t PermissionBits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type but keeps the setuid, setgid and sticky bits.
  return st.st_mode & 07777;
}

// umask() can only report the mask by replacing it, which would affect files other threads create
// meanwhile.
mode_t CurrentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // Skips the six characters of "Umask:" and reads octal, so "0022" becomes 18.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  ADD_FAILURE() << "no Umask line in /proc/self/status";
  return 0;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves `previous_`
  // empty, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tarnwell::testing
