// The API document over loopback: served without a token as JSON, and listing exactly the
// routes of the engine's own route table (method and path, ":name" as "{name}").
#include "api/openapi.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// With every optional route on, so the route table is whole.
class OpenApiTest : public ServerFixture {
 protected:
  void Configure(AppSettings& settings) override {
    settings.metrics = std::make_shared<web::Metrics>();
  }
};

// "/a/:b/*c" -> "/a/{b}/{c}".
std::string Template(std::string_view pattern) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    const char ch = pattern[i];
    if ((ch == ':' || ch == '*') && (i == 0 || pattern[i - 1] == '/')) {
      const size_t end = pattern.find('/', i);
      out += "{" +
             std::string(pattern.substr(i + 1, end == std::string_view::npos ? end : end - i - 1)) +
             "}";
      i = end == std::string_view::npos ? pattern.size() : end;
    } else {
      out += ch;
      ++i;
    }
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return s;
}

TEST_F(OpenApiTest, ServedWithoutTokenAsTheCompiledDocument) {
  const HttpResult r = Get("/api/v1/openapi.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body, api::OpenApiDocument());
  Json doc = Json::Parse(r.body);
  EXPECT_EQ(doc["openapi"].Str(), "3.1.0");
  EXPECT_EQ(doc["components"]["securitySchemes"]["bearer"]["scheme"].Str(), "bearer");
}

TEST_F(OpenApiTest, DocumentListsExactlyTheRouteTable) {
  std::set<std::pair<std::string, std::string>> routes;
  for (const auto& [method, pattern] : engine_->RouteList()) {
    routes.emplace(std::string(method), Template(pattern));
  }
  std::set<std::pair<std::string, std::string>> documented;
  Json paths = Json::Parse(api::OpenApiDocument())["paths"];
  for (const std::string& path : paths.Keys()) {
    for (const std::string& method : paths[path].Keys()) documented.emplace(Upper(method), path);
  }
  for (const auto& [method, path] : routes) {
    EXPECT_TRUE(documented.count({method, path}))
        << "not in the document: " << method << " " << path;
  }
  for (const auto& [method, path] : documented) {
    EXPECT_TRUE(routes.count({method, path})) << "no such route: " << method << " " << path;
  }
  EXPECT_GE(routes.size(), 40u);
}

// The two health routes are outside /api/v1 but in the document like every route; their
// answers are checked against it with the rest.
TEST_F(OpenApiTest, HealthRoutesAnswerPlainObjects) {
  EXPECT_EQ(Get("/health").body, R"({"message":"Tarnwell API is running","status":"ok"})");
  const HttpResult ready = Get("/health/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"database":"ok","status":"ok"})");
}

// HEAD of the web client answers GET's headers without the body.
TEST_F(OpenApiTest, WebClientHeadMatchesGet) {
  const HttpResult get = Get("/app/");
  const HttpResult head = Do({"HEAD", "/app/", "", {}});
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
}

// Each operation documents the path parameters of its template and nothing else.
TEST_F(OpenApiTest, PathParametersMatchTheTemplates) {
  Json doc = Json::Parse(api::OpenApiDocument());
  for (const std::string& path : doc["paths"].Keys()) {
    std::set<std::string> in_template;
    for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1)) {
      in_template.insert(path.substr(open + 1, path.find('}', open) - open - 1));
    }
    for (const std::string& method : doc["paths"][path].Keys()) {
      std::set<std::string> declared;
      for (const Json& p : doc["paths"][path][method]["parameters"].Exists()
                               ? doc["paths"][path][method]["parameters"].Items()
                               : std::vector<Json>{}) {
        if (p["in"].Str() == "path") declared.insert(p["name"].Str());
      }
      EXPECT_EQ(declared, in_template) << method << " " << path;
    }
  }
}

}  // namespace
}  // namespace tarnwell::testing
