// No log line ever holds a password, a password hash, a token or the signing key. The test
// captures standard output and error from the start-up steps on (database, default
// administrator with a generated password, generated signing key), through a session that
// registers, logs in, changes passwords and calls every route, including the paths that log
// the most: failed and slow statements of the store (a write held up past the slow mark by
// another process's lock, a duplicate registration racing another), refused logins and
// tokens, and the recovery report. Then it looks for every secret in what was written.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "admin.h"
#include "auth/signing_key.h"
#include "base/config.h"
#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

class SecurityLogsTest : public ServerFixture {
 protected:
  void SetUp() override {
    // Captured from before the database is opened, as a start-up would log.
    out_ = std::make_unique<CaptureFd>(1);
    err_ = std::make_unique<CaptureFd>(2);
    ServerFixture::SetUp();
  }

  // The start-up steps of main: settings, default administrator, signing key; the key and
  // the administrator's password are generated, as on a first start.
  void Configure(AppSettings& settings) override {
    auto config = LoadConfig();
    ASSERT_TRUE(config.ok()) << config.message();
    config->jwt_secret.clear();
    config->admin_password.reset();
    createDefaultAdmin(*config);
    auto key = auth::LoadSigningKey(*config);
    ASSERT_TRUE(key.ok()) << key.message();
    settings.config = *config;
    settings.signing_key = *key;
  }

  void AddRoutes(web::Engine& engine) override {
    engine.root().GET("/test/fault", [](web::Context&) { throw std::runtime_error("boom"); });
  }

  // Everything written so far; ends the capture.
  std::string Logs() {
    std::string text = out_->Text() + err_->Text();
    err_.reset();
    out_.reset();
    return text;
  }

  // Another process holds a write lock for a moment while `request` runs, so that the
  // request's write takes longer than the store's slow mark and is logged in full. The hold
  // outlasts the request's bcrypt work even on a loaded machine, and stays well inside the
  // busy wait.
  HttpResult WhileLocked(const std::function<HttpResult()>& request) {
    const std::string url = database_url();
    // On PostgreSQL the users table is locked against writes (reads go on).
    const std::string cmd =
        url.empty() ? "(echo 'BEGIN IMMEDIATE;'; echo \"SELECT 'held';\"; sleep 3.5; "
                      "echo 'COMMIT;') | sqlite3 '" +
                          (work_dir() / "tarnwell.db").string() + "'"
                    : "(echo 'BEGIN; LOCK TABLE users IN SHARE ROW EXCLUSIVE MODE;'; "
                      "echo \"SELECT 'held';\"; sleep 3.5; echo 'COMMIT;') | psql -qAtX '" +
                          url + "'";
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);  // "held": the lock is taken
    HttpResult r = request();
    pclose(p);
    return r;
  }

  std::string Hash(const std::string& email) {
    models::User u;
    EXPECT_TRUE(models::First(u, "email = ?", {models::Value(email)}).ok()) << email;
    return u.Password;
  }

  std::unique_ptr<CaptureFd> out_, err_;
};

TEST_F(SecurityLogsTest, NoSecretReachesAnyLog) {
  std::vector<std::string> secrets;
  auto token_of = [&](const HttpResult& r) {
    std::string t = Json::Parse(r.body)["data"]["token"].Str();
    secrets.push_back(t);
    secrets.push_back(t.substr(t.rfind('.') + 1));  // the signature alone
    return "Authorization: Bearer " + t;
  };
  const std::string pa = "first-Secret-4711", pb = "second-Secret-4712", pc = "third-Secret-4713",
                    pd = "fourth-Secret-4714", wrong = "wrong-Guess-4715";
  secrets.insert(secrets.end(), {pa, pb, pc, pd, wrong});
  const std::string admin_password = ReadFileBytes(work_dir() / "tarnwell-admin-password");
  ASSERT_FALSE(admin_password.empty());
  secrets.push_back(admin_password.substr(0, admin_password.find('\n')));
  secrets.push_back(settings_.signing_key);
  ASSERT_FALSE(settings_.signing_key.empty());

  // Accounts.
  HttpResult reg = Post("/api/v1/auth/register", R"({"email":"u@example.com","password":")" + pa +
                                                     R"(","first_name":"U","last_name":"Ser"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  std::string auth = token_of(reg);
  secrets.push_back(Hash("u@example.com"));
  EXPECT_EQ(Post("/api/v1/auth/register", R"({"email":"u@example.com","password":")" + pa +
                                              R"(","first_name":"U","last_name":"Ser"})")
                .status,
            409);
  EXPECT_EQ(
      Post("/api/v1/auth/login", R"({"email":"u@example.com","password":")" + wrong + "\"}").status,
      401);
  HttpResult login =
      Post("/api/v1/auth/login", R"({"email":"u@example.com","password":")" + pa + "\"}");
  ASSERT_EQ(login.status, 200);
  auth = token_of(login);
  EXPECT_EQ(Get("/api/v1/auth/profile", {auth}).status, 200);
  EXPECT_EQ(Put("/api/v1/auth/profile", R"({"first_name":"Changed"})", {auth}).status, 200);
  EXPECT_EQ(Put("/api/v1/auth/change-password",
                R"({"current_password":")" + wrong + R"(","new_password":")" + pb + "\"}", {auth})
                .status,
            400);
  EXPECT_EQ(Put("/api/v1/auth/change-password",
                R"({"current_password":")" + pa + R"(","new_password":")" + pb + "\"}", {auth})
                .status,
            200);
  secrets.push_back(Hash("u@example.com"));
  // The next password change and a registration run slow, so the store logs them whole.
  HttpResult slow_change = WhileLocked([&] {
    return Put("/api/v1/auth/change-password",
               R"({"current_password":")" + pb + R"(","new_password":")" + pd + "\"}", {auth});
  });
  EXPECT_EQ(slow_change.status, 200) << slow_change.body;
  secrets.push_back(Hash("u@example.com"));
  HttpResult slow_reg = WhileLocked([&] {
    return Post("/api/v1/auth/register", R"({"email":"v@example.com","password":")" + pc +
                                             R"(","first_name":"V","last_name":"Ser"})");
  });
  ASSERT_EQ(slow_reg.status, 201) << slow_reg.body;
  token_of(slow_reg);
  secrets.push_back(Hash("v@example.com"));
  // Registrations racing for one address: a loser's insert fails in the store. Eight, so
  // that some overlap even when a loaded machine runs them nearly one after another.
  {
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      racers.emplace_back([&] {
        Post("/api/v1/auth/register", R"({"email":"w@example.com","password":")" + pc +
                                          R"(","first_name":"W","last_name":"Ser"})");
      });
    }
    for (auto& t : racers) t.join();
    secrets.push_back(Hash("w@example.com"));
  }
  HttpResult admin_login = Post(
      "/api/v1/auth/login", R"({"email":"admin@tarnwell.local","password":")" + secrets[5] + "\"}");
  ASSERT_EQ(admin_login.status, 200) << admin_login.body;
  const std::string admin_auth = token_of(admin_login);
  secrets.push_back(Hash("admin@tarnwell.local"));
  EXPECT_EQ(Get("/api/v1/auth/profile", {"Authorization: Bearer " + secrets[0] + "x"}).status, 401);

  // Every project route.
  HttpResult project = Post("/api/v1/projects", R"({"name":"P"})", {auth});
  ASSERT_EQ(project.status, 201);
  const std::string p = "/api/v1/projects/" + Json::Parse(project.body)["data"]["id"].Str();
  const std::string admin_id = Json::Parse(admin_login.body)["data"]["user"]["id"].Str();
  EXPECT_EQ(Get("/api/v1/projects", {auth}).status, 200);
  EXPECT_EQ(Get(p, {auth}).status, 200);
  EXPECT_EQ(Put(p, R"({"name":"P2"})", {auth}).status, 200);
  EXPECT_EQ(Post(p + "/members", R"({"user_id":)" + admin_id + "}", {auth}).status, 200);
  EXPECT_EQ(Get(p, {admin_auth}).status, 200);
  EXPECT_EQ(Delete(p + "/members/" + admin_id, {auth}).status, 200);
  HttpResult task = Post(p + "/tasks", R"({"title":"T"})", {auth});
  ASSERT_EQ(task.status, 201);
  const std::string t = p + "/tasks/" + Json::Parse(task.body)["data"]["id"].Str();
  EXPECT_EQ(Get(p + "/tasks", {auth}).status, 200);
  EXPECT_EQ(Get(t, {auth}).status, 200);
  EXPECT_EQ(Put(t, R"({"status":"done"})", {auth}).status, 200);
  EXPECT_EQ(Post(t + "/comments", R"({"content":"C"})", {auth}).status, 201);
  EXPECT_EQ(Post(t + "/subtasks", R"({"title":"S"})", {auth}).status, 201);
  MultipartBody upload = BuildMultipart({{"file", "bytes", "f.txt", "text/plain", ""}});
  HttpResult file = Post(p + "/files", upload.body, {auth, "Content-Type: " + upload.content_type});
  ASSERT_EQ(file.status, 201);
  const std::string f = p + "/files/" + Json::Parse(file.body)["data"]["id"].Str();
  EXPECT_EQ(Get(p + "/files", {auth}).status, 200);
  EXPECT_EQ(Get(f, {auth}).status, 200);
  EXPECT_EQ(Get("/uploads/" + Json::Parse(file.body)["data"]["file_name"].Str()).status, 200);
  EXPECT_EQ(Delete(f, {auth}).status, 200);
  EXPECT_EQ(Delete(f, {auth}).status, 404);
  EXPECT_EQ(Delete(t, {auth}).status, 200);
  EXPECT_EQ(Delete(p, {auth}).status, 200);

  // A fault, with a token on the request.
  EXPECT_EQ(Get("/test/fault", {auth}).status, 500);

  const bool pg = !database_url().empty();
  const std::string logs = Logs();
  // The paths that log were taken (else the search below would prove little).
  for (const char* expected :
       {"Database connected and migrated successfully", "Generated admin password written to",
        "generated token signing key", "SLOW SQL",
        pg ? "duplicate key value violates unique constraint" : "UNIQUE constraint failed",
        "panic recovered", "/api/v1/auth/login", pg ? "\"password\"='***'" : "`password`='***'"}) {
    EXPECT_NE(logs.find(expected), std::string::npos) << "no \"" << expected << "\" in the logs";
  }
  for (const auto& secret : secrets) {
    ASSERT_GE(secret.size(), 8u);
    EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret is in the logs: " << secret;
  }
}

}  // namespace
}  // namespace tarnwell::testing
