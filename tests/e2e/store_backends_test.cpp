// What must come out alike whichever store runs (the suite runs on SQLite and again on
// PostgreSQL): path values read as numbers the way SQLite reads them, times with their zone
// and nanoseconds, ids that never come back, the order of equal sort keys; and, on
// PostgreSQL, a lost server connection that costs one request only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

class StoreBackendsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure()) return;
    owner_ = InsertUser("owner@example.com");
    auth_ = BearerFor(owner_, settings_.signing_key);
  }
  models::User owner_;
  std::string auth_;
};

TEST_F(StoreBackendsTest, PathValuesFindTheRowSqliteFinds) {
  std::vector<models::Project> projects;
  for (int i = 0; i < 12; ++i) projects.push_back(InsertProject("P", owner_.ID));
  ASSERT_EQ(projects[9].ID, 10u);
  ASSERT_EQ(projects[11].ID, 12u);
  std::vector<models::Task> tasks;
  for (int i = 0; i < 12; ++i) tasks.push_back(InsertTask("T", projects[0].ID, owner_.ID));
  ASSERT_EQ(tasks[11].ID, 12u);
  struct Case {
    std::string text;
    int status;
    std::string id;  // of the answer's record when found
  };
  const std::vector<Case> cases = {
      {"12", 200, "12"},
      {"012", 200, "12"},
      {"+12", 200, "12"},
      {"12.0", 200, "12"},
      {"1e1", 200, "10"},
      {"1.2e1", 200, "12"},
      {"120e-1", 200, "12"},
      {"12.", 200, "12"},
      {"12abc", 404, ""},
      {"12.5", 404, ""},
      {"0x0c", 404, ""},
      {"1e30", 404, ""},
      {"1e", 404, ""},
      {"e1", 404, ""},
      {"-12", 404, ""},
      {"99999999999999999999", 404, ""},
      {"9223372036854775807", 404, ""},
  };
  for (const Case& c : cases) {
    HttpResult project = Get("/api/v1/projects/" + c.text, {auth_});
    EXPECT_EQ(project.status, c.status) << c.text << ": " << project.body;
    if (c.status == 200) {
      EXPECT_EQ(Json::Parse(project.body)["data"]["id"].Str(), c.id) << c.text;
    }
    HttpResult task = Get("/api/v1/projects/1/tasks/" + c.text, {auth_});
    EXPECT_EQ(task.status, c.status) << c.text << ": " << task.body;
    if (c.status == 200) {
      EXPECT_EQ(Json::Parse(task.body)["data"]["id"].Str(), c.id) << c.text;
    }
  }
}

TEST_F(StoreBackendsTest, TimesComeBackWithTheirZoneAndNanoseconds) {
  models::Project project = InsertProject("P", owner_.ID);
  models::Task task;
  task.Title = "T";
  task.ProjectID = project.ID;
  task.CreatedByID = owner_.ID;
  task.CreatedAt = {1700000000, 123456789, 5 * 3600 + 30 * 60};
  task.UpdatedAt = {1700000000, 5, -(9 * 3600 + 30 * 60)};
  ASSERT_TRUE(models::Insert(task).ok());
  HttpResult r =
      Get("/api/v1/projects/" + std::to_string(project.ID) + "/tasks/" + std::to_string(task.ID),
          {auth_});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(R"("created_at":"2023-11-15T03:43:20.123456789+05:30")"), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find(R"("updated_at":"2023-11-14T12:43:20.000000005-09:30")"), std::string::npos)
      << r.body;
}

TEST_F(StoreBackendsTest, IdsOfDeletedRecordsAreNeverGivenOutAgain) {
  HttpResult first = Post("/api/v1/projects", R"({"name":"A"})", {auth_});
  ASSERT_EQ(first.status, 201);
  const std::string id = Json::Parse(first.body)["data"]["id"].Str();
  EXPECT_EQ(Delete("/api/v1/projects/" + id, {auth_}).status, 200);
  HttpResult second = Post("/api/v1/projects", R"({"name":"B"})", {auth_});
  ASSERT_EQ(second.status, 201);
  EXPECT_GT(std::stoull(Json::Parse(second.body)["data"]["id"].Str()), std::stoull(id));
}

TEST_F(StoreBackendsTest, EqualSortKeysListInIdOrder) {
  models::Project project = InsertProject("P", owner_.ID);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(std::to_string(InsertTask("T", project.ID, owner_.ID, 0, 1700000000).ID));
  }
  // A later update moves a row on disk in PostgreSQL; the order must not follow it.
  HttpResult put = Put("/api/v1/projects/" + std::to_string(project.ID) + "/tasks/" + ids[0],
                       R"({"title":"T2"})", {auth_});
  ASSERT_EQ(put.status, 200) << put.body;
  HttpResult list = Get("/api/v1/projects/" + std::to_string(project.ID) + "/tasks", {auth_});
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> got;
  for (const Json& t : Json::Parse(list.body)["data"].Items()) got.push_back(t["id"].Str());
  EXPECT_EQ(got, ids);
  // Projects are listed with no sort key at all: in id order on both.
  for (int i = 0; i < 3; ++i) InsertProject("Q", owner_.ID);
  HttpResult rename =
      Put("/api/v1/projects/" + std::to_string(project.ID), R"({"name":"P2"})", {auth_});
  ASSERT_EQ(rename.status, 200);
  HttpResult projects = Get("/api/v1/projects", {auth_});
  std::vector<uint64_t> project_ids;
  for (const Json& p : Json::Parse(projects.body)["data"].Items()) {
    project_ids.push_back(std::stoull(p["id"].Str()));
  }
  ASSERT_EQ(project_ids.size(), 4u);
  EXPECT_TRUE(std::is_sorted(project_ids.begin(), project_ids.end()));
}

class OneWorkerTest : public StoreBackendsTest {
 protected:
  void ConfigureServer(web::ServerOptions& options) override { options.worker_threads = 1; }
};

TEST_F(OneWorkerTest, ALostServerConnectionFailsOneRequestAndTheNextWorks) {
  const std::string url = database_url();
  if (url.empty()) GTEST_SKIP() << "a PostgreSQL connection only";
  ASSERT_EQ(Get("/api/v1/projects", {auth_}).status, 200);
  // The server ends every other session on the test's database, the worker's among them.
  const std::string cmd =
      "psql -qAtX '" + url +
      "' -c \"SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
      "current_database() AND pid <> pg_backend_pid()\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  EXPECT_GE(std::stoi(line), 1);
  // The guard's lookup is the first statement to meet the lost connection: a store failure,
  // answered as one (not as an unknown user). The next request opens a new connection.
  HttpResult lost = Get("/api/v1/projects", {auth_});
  EXPECT_EQ(lost.status, 503) << lost.body;
  EXPECT_EQ(lost.Header("Retry-After"), "1");
  HttpResult next = Get("/api/v1/projects", {auth_});
  EXPECT_EQ(next.status, 200) << next.body;
}

}  // namespace
}  // namespace tarnwell::testing
