// Route matching, path parameters, the trailing-slash redirect decision, the engine's own
// answers and path cleaning.
#include "web/router.h"

#include <gtest/gtest.h>

namespace tarnwell::web {
namespace {

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto noop = [](Context&) {};
    engine_.root().GET("/health", noop);
    engine_.root().GET("/uploads/*filepath", noop);
    engine_.root().HEAD("/uploads/*filepath", noop);
    RouterGroup projects = engine_.Group("/api/v1/projects");
    projects.GET("", noop);
    projects.POST("", noop);
    projects.GET("/:project_id", noop);
    projects.GET("/:project_id/tasks/:task_id", noop);
    projects.DELETE("/:project_id/members/:user_id", noop);
    projects.GET("/:project_id/files/:file_id", noop);
  }

  Resolution Resolve(std::string_view method, std::string_view path,
                     std::optional<std::string_view> prefix = std::nullopt,
                     std::string_view query = "", bool has_query = false) {
    Request req;
    req.method = method;
    req.path = path;
    req.raw_path = path;
    req.query = query;
    req.has_query = has_query;
    if (prefix) req.headers.push_back({"X-Forwarded-Prefix", std::string(*prefix)});
    return engine_.Resolve(req);
  }

  Engine engine_;
};

TEST_F(RouterTest, MatchesRoutesAndParameters) {
  struct Case {
    std::string method, path, pattern;
    std::vector<std::pair<std::string, std::string>> params;
  } cases[] = {
      {"GET", "/health", "/health", {}},
      {"GET", "/api/v1/projects", "/api/v1/projects", {}},
      {"GET", "/api/v1/projects/7", "/api/v1/projects/:project_id", {{"project_id", "7"}}},
      {"GET",
       "/api/v1/projects/7/tasks/abc",
       "/api/v1/projects/:project_id/tasks/:task_id",
       {{"project_id", "7"}, {"task_id", "abc"}}},
      {"DELETE",
       "/api/v1/projects/1/members/007",
       "/api/v1/projects/:project_id/members/:user_id",
       {{"project_id", "1"}, {"user_id", "007"}}},
      {"GET", "/uploads/a/b.txt", "/uploads/*filepath", {{"filepath", "/a/b.txt"}}},
      {"GET", "/uploads/", "/uploads/*filepath", {{"filepath", "/"}}},
      {"HEAD", "/uploads/x", "/uploads/*filepath", {{"filepath", "/x"}}},
  };
  for (const auto& c : cases) {
    Resolution r = Resolve(c.method, c.path);
    ASSERT_EQ(r.kind, Resolution::Kind::kRoute) << c.method << " " << c.path;
    EXPECT_EQ(r.route->pattern, c.pattern);
    ASSERT_EQ(r.params.size(), c.params.size()) << c.path;
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(r.params[i].first, c.params[i].first);
      EXPECT_EQ(r.params[i].second, c.params[i].second);
    }
  }
}

TEST_F(RouterTest, UnmatchedRequestsRedirectOrFail) {
  struct Case {
    std::string method, path;
    Resolution::Kind kind;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/api/v1/projects/", Resolution::Kind::kRedirect, 301, "/api/v1/projects"},
      {"POST", "/api/v1/projects/", Resolution::Kind::kRedirect, 307, "/api/v1/projects"},
      {"GET", "/api/v1/projects/5/", Resolution::Kind::kRedirect, 301, "/api/v1/projects/5"},
      {"GET", "/uploads", Resolution::Kind::kRedirect, 301, "/uploads/"},
      {"HEAD", "/uploads", Resolution::Kind::kRedirect, 307, "/uploads/"},
      {"GET", "/health/", Resolution::Kind::kRedirect, 301, "/health"},
      // A path that exists only for other methods is a plain 404, never a 405.
      {"DELETE", "/api/v1/projects", Resolution::Kind::kNotFound, 0, ""},
      {"PUT", "/health/", Resolution::Kind::kNotFound, 0, ""},
      {"GET", "/", Resolution::Kind::kNotFound, 0, ""},
      {"CONNECT", "/health/", Resolution::Kind::kNotFound, 0, ""},
      // Empty parameters match nothing.
      {"GET", "/api/v1/projects//tasks/1", Resolution::Kind::kNotFound, 0, ""},
      {"GET", "/api/v1/projects/1/tasks/", Resolution::Kind::kNotFound, 0, ""},
  };
  for (const auto& c : cases) {
    Resolution r = Resolve(c.method, c.path);
    EXPECT_EQ(r.kind, c.kind) << c.method << " " << c.path;
    if (c.kind == Resolution::Kind::kRedirect) {
      EXPECT_EQ(r.redirect_status, c.status) << c.path;
      EXPECT_EQ(r.location, c.location) << c.path;
    }
  }
}

TEST_F(RouterTest, RedirectKeepsQueryAndCleansForwardedPrefix) {
  EXPECT_EQ(Resolve("GET", "/health/", std::nullopt, "a=1", true).location, "/health?a=1");
  EXPECT_EQ(Resolve("GET", "/health/", std::nullopt, "", true).location, "/health?");
  EXPECT_EQ(Resolve("GET", "/health/", "/proxy").location, "/proxy/health");
  EXPECT_EQ(Resolve("GET", "/health/", "//a//b/../c").location, "/a/c/health");
  EXPECT_EQ(Resolve("GET", "/health/", "/x<script>\"y").location, "/xscripty/health");
  EXPECT_EQ(Resolve("GET", "/health/", "").location, "/health");
}

// What the engine answers with the application's handlers and without them (bare statuses).
TEST(EngineAnswerTest, RedirectNotFoundAndTooLarge) {
  struct Case {
    std::string name, method, path;
    bool configured, too_large, layer_answers;
    int status;
    std::string body, location;
  } cases[] = {
      {"redirect", "POST", "/a/", true, false, false, 307, "redirect 307 /a", "/a"},
      {"bare redirect", "POST", "/c/", false, false, false, 307, "", "/c"},
      {"not found after the layers", "GET", "/b", true, false, false, 404, "layer,none", ""},
      {"bare not found", "GET", "/b", false, false, false, 404, "layer,", ""},
      {"a layer's answer wins over the not-found", "GET", "/b", true, false, true, 403, "layer,",
       ""},
      {"too large: the route's own answer", "POST", "/a", true, true, false, 413, "layer,own", ""},
      {"too large: the engine's answer", "POST", "/c", true, true, false, 413, "layer,engine", ""},
      {"too large: bare", "POST", "/c", false, true, false, 413, "layer,", ""},
      {"too large without a route: the not-found", "POST", "/b", true, true, false, 404,
       "layer,none", ""},
  };
  for (const auto& c : cases) {
    Engine engine;
    engine.Use([&c](Context& ctx) {
      ctx.response().body += "layer,";
      if (c.layer_answers) ctx.AbortWithStatus(403);
    });
    auto mark = [](std::string text, int status) {
      return [text, status](Context& ctx) { ctx.Data(status, "", ctx.response().body + text); };
    };
    RouteOptions own;
    own.too_large = mark("own", 413);
    engine.root().POST("/a", mark("handler", 200), own);
    engine.root().POST("/c", mark("handler", 200));
    if (c.configured) {
      engine.SetRedirectHandler([](Context& ctx, int status, std::string_view location) {
        ctx.SetHeader("Location", location);
        ctx.Data(status, "", "redirect " + std::to_string(status) + " " + std::string(location));
      });
      engine.SetNotFoundHandler(mark("none", 404));
      engine.SetTooLargeHandler(mark("engine", 413));
    }
    Request req;
    req.method = c.method;
    req.path = req.raw_path = c.path;
    Response res;
    Context ctx(req, res);
    const Resolution r = engine.Resolve(req);
    if (c.too_large) {
      engine.ServeTooLarge(ctx, r);
    } else {
      engine.Serve(ctx, r);
    }
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    std::string location;
    for (const auto& h : res.headers) {
      if (h.name == "Location") location = h.value;
    }
    EXPECT_EQ(location, c.location) << c.name;
  }
}

TEST(PathTest, CleanPath) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "."},          {"/", "/"},        {"//a//b/", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/../../etc", "/etc"},
      {"a/../..", ".."},  {"/a/b/..", "/a"}, {"abc", "abc"},
      {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(PathTest, DecodePath) {
  EXPECT_EQ(DecodePath("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(DecodePath("/%2e%2e/x"), "/../x");
  EXPECT_EQ(DecodePath("/plus+stays"), "/plus+stays");
  EXPECT_EQ(DecodePath("/nul%00"), std::string("/nul\0", 5));
  for (const char* bad : {"/%", "/%2", "/%zz", "/%g0"}) {
    EXPECT_FALSE(DecodePath(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tarnwell::web
