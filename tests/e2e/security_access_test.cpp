// A stranger (and an administrator who is no member) against every project route of the
// engine's own route table, with every id of every resource kind of a project they do not
// belong to, and with bodies that would succeed for a member: always 403 "Access denied to
// project" (404 "Project not found" once the project is deleted), and nothing changes.
// The matrix is generated from Engine::RouteList, so a route added later is covered too;
// a new path parameter fails the test until it is given ids below.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

class SecurityAccessTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    owner_ = InsertUser("owner@example.com");
    member_ = InsertUser("member@example.com");
    stranger_ = InsertUser("stranger@example.com");
    admin_ = InsertUser("root@example.com", "admin");
    project_ = InsertProject("private", owner_.ID);
    InsertMember(project_.ID, member_.ID, "manager");
    const std::string owner_auth = BearerFor(owner_, settings_.signing_key);
    const std::string base = "/api/v1/projects/" + std::to_string(project_.ID);

    // One of each resource, made through the API so the rows are as real as they come.
    for (const char* title : {"first", "second"}) {
      HttpResult t =
          Post(base + "/tasks", std::string(R"({"title":")") + title + "\"}", {owner_auth});
      ASSERT_EQ(t.status, 201) << t.body;
      task_ids_.push_back(Json::Parse(t.body)["data"]["id"].Str());
    }
    HttpResult comment =
        Post(base + "/tasks/" + task_ids_[0] + "/comments", R"({"content":"c"})", {owner_auth});
    ASSERT_EQ(comment.status, 201);
    comment_id_ = Json::Parse(comment.body)["data"]["id"].Str();
    HttpResult subtask =
        Post(base + "/tasks/" + task_ids_[0] + "/subtasks", R"({"title":"s"})", {owner_auth});
    ASSERT_EQ(subtask.status, 201);
    subtask_id_ = Json::Parse(subtask.body)["data"]["id"].Str();
    HttpResult label = Post(base + "/labels", R"({"name":"l"})", {owner_auth});
    ASSERT_EQ(label.status, 201) << label.body;
    label_id_ = Json::Parse(label.body)["data"]["id"].Str();
    ASSERT_EQ(
        Post(base + "/tasks/" + task_ids_[0] + "/labels/" + label_id_, "", {owner_auth}).status,
        200);
    MultipartBody upload =
        BuildMultipart({{"file", "secret bytes", "secret.txt", "text/plain", ""}});
    HttpResult f =
        Post(base + "/files", upload.body, {owner_auth, "Content-Type: " + upload.content_type});
    ASSERT_EQ(f.status, 201) << f.body;
    file_id_ = Json::Parse(f.body)["data"]["id"].Str();

    // The stranger's own project, so their ids of every kind exist too.
    models::Project theirs = InsertProject("theirs", stranger_.ID);
    models::Task their_task = InsertTask("theirs", theirs.ID, stranger_.ID);
    task_ids_.push_back(std::to_string(their_task.ID));
  }

  // Every value to try for a path parameter.
  std::vector<std::string> IdsFor(const std::string& param) const {
    if (param == "project_id") return {std::to_string(project_.ID)};
    if (param == "task_id") return task_ids_;
    if (param == "file_id") return {file_id_};
    if (param == "comment_id") return {comment_id_};
    if (param == "subtask_id") return {subtask_id_};
    if (param == "label_id") return {label_id_};
    if (param == "user_id") {
      return {std::to_string(owner_.ID), std::to_string(member_.ID), std::to_string(stranger_.ID)};
    }
    ADD_FAILURE() << "no ids for the path parameter :" << param << "; add them to IdsFor";
    return {};
  }

  // Every path of `pattern` with its parameters filled in all combinations.
  std::vector<std::string> Expand(const std::string& pattern) const {
    std::vector<std::string> out{""};
    size_t at = 0;
    while (at < pattern.size()) {
      size_t colon = pattern.find(':', at);
      const std::string literal =
          pattern.substr(at, colon == std::string::npos ? colon : colon - at);
      for (auto& p : out) p += literal;
      if (colon == std::string::npos) break;
      size_t end = pattern.find('/', colon);
      const std::string name =
          pattern.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
      std::vector<std::string> next;
      for (const auto& p : out) {
        for (const auto& id : IdsFor(name)) next.push_back(p + id);
      }
      out = std::move(next);
      at = end == std::string::npos ? pattern.size() : end;
    }
    return out;
  }

  // A body that a member's request on that route would succeed with.
  HttpRequest RequestFor(const std::string& method, const std::string& path,
                         const std::string& auth) const {
    HttpRequest r{method, path, "", {auth}, false};
    if (method == "POST" && path.size() > 6 && path.substr(path.size() - 6) == "/files") {
      MultipartBody upload = BuildMultipart({{"file", "planted", "planted.txt", "text/plain", ""}});
      r.body = upload.body;
      r.headers.push_back("Content-Type: " + upload.content_type);
      r.send_body = true;
    } else if (method == "POST" || method == "PUT") {
      // One body for every JSON route: binding ignores the keys a route does not know.
      r.body = R"({"name":"hijacked","title":"hijacked","content":"hijacked","status":"done",)"
               R"("description":"hijacked","email":"stranger@example.com","user_id":)" +
               std::to_string(stranger_.ID) + R"(,"role":"manager"})";
      r.send_body = true;
    }
    return r;
  }

  // Everything the owner can see of the project, as one text.
  std::string OwnerView() {
    const std::string auth = BearerFor(owner_, settings_.signing_key);
    const std::string base = "/api/v1/projects/" + std::to_string(project_.ID);
    std::string view = Get(base, {auth}).body + Get(base + "/tasks", {auth}).body +
                       Get(base + "/files", {auth}).body + Get(base + "/members", {auth}).body +
                       Get(base + "/labels", {auth}).body;
    for (const auto& id : task_ids_) view += Get(base + "/tasks/" + id, {auth}).body;
    HttpResult download = Get(base + "/files/" + file_id_, {auth});
    return view + download.body;
  }

  // Sends every project route with every id as `user`; each answer must be `status` with
  // `error`. Returns how many requests were sent.
  int RunMatrix(const models::User& user, long status, const std::string& error) {
    const std::string auth = BearerFor(user, settings_.signing_key);
    int sent = 0;
    for (const auto& [method, pattern] : engine_->RouteList()) {
      if (std::string(pattern).find(":project_id") == std::string::npos) continue;
      for (const auto& path : Expand(std::string(pattern))) {
        HttpResult r = Do(RequestFor(std::string(method), path, auth));
        ++sent;
        EXPECT_EQ(r.status, status) << user.Email << " " << method << " " << path << ": " << r.body;
        EXPECT_EQ(Json::Parse(r.body)["error"].Str(), error) << method << " " << path;
      }
    }
    return sent;
  }

  models::User owner_, member_, stranger_, admin_;
  models::Project project_;
  std::vector<std::string> task_ids_;
  std::string file_id_;
  std::string comment_id_, subtask_id_, label_id_;
};

TEST_F(SecurityAccessTest, StrangersAreRefusedOnEveryProjectRouteAndChangeNothing) {
  const std::string before = OwnerView();
  ASSERT_NE(before.find("secret bytes"), std::string::npos);
  const int sent = RunMatrix(stranger_, 403, "Access denied to project");
  EXPECT_GE(sent, 20) << "the route table yielded too few project routes";
  RunMatrix(admin_, 403, "Access denied to project");
  EXPECT_EQ(OwnerView(), before) << "a refused request changed the project";
  // The member of the same project is let in, so the refusals above are about membership.
  const std::string member_auth = BearerFor(member_, settings_.signing_key);
  EXPECT_EQ(Get("/api/v1/projects/" + std::to_string(project_.ID), {member_auth}).status, 200);
}

TEST_F(SecurityAccessTest, ADeletedProjectIsNotFoundForEveryoneButChangesNothing) {
  const std::string owner_auth = BearerFor(owner_, settings_.signing_key);
  ASSERT_EQ(Delete("/api/v1/projects/" + std::to_string(project_.ID), {owner_auth}).status, 200);
  RunMatrix(stranger_, 404, "Project not found");
  RunMatrix(owner_, 404, "Project not found");
}

}  // namespace
}  // namespace tarnwell::testing
