// The engine as clients see it: health, unmatched routes and redirects, the cross-origin
// layer, recovery, body limits, the access log.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "support/fixture.h"

namespace tarnwell::testing {
namespace {

// Drives a running server over HTTP and checks status, headers, body and log text. The fixture
// adds two routes to the engine, one that throws and one that echoes its body, for the recovery,
// redirect and body limit tests. Tests that need only the parsed answer use Get, Post or Do; those
// that compare exact bytes or send broken requests use RawExchange. Log and recovery output is
// read by capturing descriptor 1 or 2 around the requests, with the text taken before the capture
// goes out of scope.
class EngineTest : public ServerFixture {
 protected:
  // The echo route exists for POST only, which is what makes POST /test/echo/ a redirect case for
  // a method other than GET.
  void AddRoutes(web::Engine& engine) override {
    engine.root().GET("/test/throw", [](web::Context&) { throw std::runtime_error("boom"); });
    engine.root().POST("/test/echo",
                       [](web::Context& c) { c.Data(200, "text/plain", std::string(c.Body())); });
  }
  // The tests count on the fixture's settings allowing exactly this origin; the refusal test
  // varies its case and its scheme.
  std::string Origin() const { return "http://localhost:3000"; }
};

TEST_F(EngineTest, HealthAnswersExactly) {
  auto r = Get("/health");
  EXPECT_EQ(r.status, 200);
  // Compared as text, so the order of the keys matters too: message comes before status.
  EXPECT_EQ(r.body, R"({"message":"Tarnwell API is running","status":"ok"})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(EngineTest, UnmatchedRoutesAnswerPlain404WithoutMethodNotAllowed) {
  // The path /health has a GET route, so these methods would be the ones to draw a 405. HEAD is
  // among them: a GET route does not answer it.
  for (const char* method : {"POST", "PUT", "DELETE", "HEAD"}) {
    auto r = Do({method, "/health", "", {}});
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain") << method;
    // An answer to HEAD carries no body, so there is no text to compare.
    if (std::string(method) != "HEAD") {
      EXPECT_EQ(r.body, "404 page not found") << method;
    }
  }
  auto r = Get("/no/such/route");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found");
}

TEST_F(EngineTest, TrailingSlashRedirects) {
  // GET is redirected with 301, POST with 307 so that the client repeats the method and body. The
  // query is passed on undecoded (%20 stays %20). The forwarded prefix is cleaned before it is put
  // in front: in /api//v2/../v3<script> the angle brackets go, the double slash collapses and
  // v2/.. cancels out, leaving /api/v3script. An empty prefix counts as none.
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
    std::string location;
  } cases[] = {
      {"GET", "/health/", {}, 301, "/health"},
      {"GET", "/health/?a=1&b=%20", {}, 301, "/health?a=1&b=%20"},
      {"POST", "/test/echo/", {}, 307, "/test/echo"},
      {"GET",
       "/health/",
       {"X-Forwarded-Prefix: /api//v2/../v3<script>"},
       301,
       "/api/v3script/health"},
      {"GET", "/health/", {"X-Forwarded-Prefix: "}, 301, "/health"},
  };
  for (const auto& c : cases) {
    auto r = Do({c.method, c.path, "", c.headers});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.Header("Location"), c.location) << c.method << " " << c.path;
    EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
  }
  // "/" gets no trailing-slash redirect (the web client's redirect is web_client_test's),
  // and nor does a method without routes.
  EXPECT_EQ(Get("/").Header("Location"), "/app/");
  EXPECT_EQ(Do({"PATCH", "/health/", "", {}}).status, 404);
}

TEST_F(EngineTest, RedirectAnswersAsSent) {
  // Location keeps the target's characters raw while the page escapes them, and Content-Length
  // counts the escaped page (72 bytes in the first case). HEAD announces the 45 bytes of a page it
  // does not send.
  struct Case {
    std::string request, answer;
  } cases[] = {
      // GET and HEAD get a page that links the target, escaped for HTML.
      {"GET /health/?a=1&b=<x>'\" HTTP/1.1\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nContent-Length: 72\r\n"
       "Content-Type: text/html; charset=utf-8\r\nLocation: /health?a=1&b=<x>'\"\r\n\r\n"
       "<a href=\"/health?a=1&amp;b=&lt;x&gt;&#39;&#34;\">Moved Permanently</a>.\n\n"},
      {"HEAD /uploads HTTP/1.1\r\n",
       "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\nContent-Length: 45\r\n"
       "Content-Type: text/html; charset=utf-8\r\nLocation: /uploads/\r\n\r\n"},
      // Other methods get the status and Location alone.
      {"POST /test/echo/ HTTP/1.1\r\nContent-Length: 0\r\n",
       "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\nContent-Length: 0\r\n"
       "Location: /test/echo\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string answer = RawExchange(c.request + "Host: x\r\nConnection: close\r\n\r\n");
    // The Date header changes from run to run, so it is cut out; every other byte, header order
    // included, must match.
    answer = std::regex_replace(answer, std::regex("Date: [^\r]+ GMT\r\n"), "");
    EXPECT_EQ(answer, c.answer) << c.request;
  }
}

TEST_F(EngineTest, RedirectsWriteNoAccessLogLine) {
  std::string log;
  {
    CaptureFd out(1);
    // The origin is one the server refuses elsewhere with 403.
    Get("/health/", {"Origin: http://evil.example"});
    Get("/health");
    log = out.Text();
  }
  // The closing quote is part of the search, so the line for "/health" cannot be mistaken for one
  // for "/health/". Finding the former also shows that the capture works.
  EXPECT_EQ(log.find("\"/health/\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"/health\""), std::string::npos) << log;
}

TEST_F(EngineTest, PreflightFromAllowedOriginOnAnyPath) {
  for (const char* path : {"/health", "/no/route", "/api/v1/projects/1/tasks"}) {
    // The answer is the same for a path with no route, so it cannot depend on a route being
    // matched.
    auto r =
        Do({"OPTIONS", path, "", {"Origin: " + Origin(), "Access-Control-Request-Method: DELETE"}});
    EXPECT_EQ(r.status, 204) << path;
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), Origin());
    EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
    EXPECT_EQ(r.Header("Access-Control-Allow-Headers"),
              "Origin,Content-Type,Accept,Authorization,X-Requested-With");
    // In seconds: 12 hours.
    EXPECT_EQ(r.Header("Access-Control-Max-Age"), "43200");
    // Three separate Vary headers, in this order; an ordinary allowed request has just the one for
    // Origin.
    EXPECT_EQ(r.HeaderValues("Vary"),
              (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                        "Access-Control-Request-Headers"}));
    EXPECT_FALSE(r.HasHeader("Content-Length"));
  }
  // Without an Origin a preflight is just an unmatched request.
  EXPECT_EQ(Do({"OPTIONS", "/health", "", {}}).status, 404);
}

TEST_F(EngineTest, RefusedOriginGetsEmpty403Everywhere) {
  for (const char* path : {"/health", "/no/route", "/api/v1/auth/profile"}) {
    // An unknown path gives 403 rather than 404: the origin is judged before the route's own
    // answer.
    auto r = Get(path, {"Origin: http://evil.example"});
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
  }
  // The origin must match exactly as configured (lower case, scheme and port included).
  EXPECT_EQ(Get("/health", {"Origin: http://LOCALHOST:3000"}).status, 403);
  EXPECT_EQ(Get("/health", {"Origin: https://localhost:3000"}).status, 403);
}

TEST_F(EngineTest, AllowedAndSameOriginRequests) {
  auto r = Get("/health", {"Origin: " + Origin()});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), Origin());
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Vary"), "Origin");

  // The port is known only at run time. An origin equal to the server's own address is let through
  // but gets no cross-origin headers.
  const std::string self = "http://127.0.0.1:" + std::to_string(port());
  auto same = Get("/health", {"Origin: " + self});
  EXPECT_EQ(same.status, 200);
  EXPECT_FALSE(same.HasHeader("Access-Control-Allow-Origin"));
}

TEST_F(EngineTest, RecoveryAnswers500AndKeepsServing) {
  std::string report;
  HttpResult r;
  {
    CaptureFd err(2);
    r = Get("/test/throw", {"Origin: " + Origin()});
    report = err.Text();
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  // The cross-origin headers must survive the throw, or a browser would hide the 500 from the
  // calling page.
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), Origin());
  EXPECT_NE(report.find("[Recovery] "), std::string::npos) << report;
  EXPECT_NE(report.find(" panic recovered:\n"), std::string::npos) << report;
  EXPECT_NE(report.find("boom"), std::string::npos) << report;
  EXPECT_EQ(Get("/health").status, 200);
}

TEST_F(EngineTest, OversizedJsonBodyIsRefusedWith413) {
  // The limit is inclusive: 1048577 bytes are refused, 1048576 below are echoed back whole.
  std::string big((1 << 20) + 1, 'x');
  auto r = Post("/test/echo", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, R"({"success":false,"message":"","error":"Request body too large"})");
  std::string fits(1 << 20, 'y');
  auto ok = Post("/test/echo", fits);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), fits.size());
}

TEST_F(EngineTest, AccessLogLineShape) {
  std::string log;
  {
    CaptureFd out(1);
    Get("/health?x=1", {"X-Forwarded-For: 203.0.113.7, 10.0.0.1"});
    Get("/no%0Aroute", {"X-Forwarded-For: not-an-ip", "X-Real-IP: 198.51.100.2"});
    Get("/health", {"X-Forwarded-For: 203.0.113.7, junk"});
    log = out.Text();
  }
  std::regex line(
      R"(\[TARNWELL\] \d{4}/\d{2}/\d{2} - \d{2}:\d{2}:\d{2} \| 200 \| +\S+ \|     203\.0\.113\.7 \| GET      "/health\?x=1"\n)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  // The path is logged decoded, but its newline is written as a backslash and n, so the request
  // stays on one line. Addresses are right-aligned to 15 columns.
  EXPECT_NE(log.find("|    198.51.100.2 | GET      \"/no\\nroute\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("|       127.0.0.1 | GET      \"/health\"\n"), std::string::npos) << log;
}

TEST_F(EngineTest, MalformedRequestsAreRefusedAndClosed) {
  struct Case {
    std::string name, bytes, status_line;
  } cases[] = {
      {"bad percent escape", "GET /health%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
      {"two content lengths",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400"},
      {"bad chunk size",
       "POST /test/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400"},
      {"header block too large",
       "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    std::string answer = RawExchange(c.bytes);
    // Matches at position 0 only, a starts-with test that leaves the reason phrase open.
    EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << ": " << answer;
    // None of these requests asks for a close, so the header is the server's own decision.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
  }
}

TEST_F(EngineTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  // Both requests go out in one string; the close on the second ends the exchange after two
  // answers.
  std::string two =
      "GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nConnection: "
      "close\r\n\r\n";
  std::string answer = RawExchange(two);
  size_t first = answer.find("HTTP/1.1 200 OK");
  ASSERT_NE(first, std::string::npos);
  // Searching from one past the first match makes this a second status line.
  EXPECT_NE(answer.find("HTTP/1.1 200 OK", first + 1), std::string::npos) << answer;
}

}  // namespace
}  // namespace tarnwell::testing
