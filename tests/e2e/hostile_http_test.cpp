// Malformed and ambiguous HTTP from a hostile client, over raw connections: every request
// the server cannot read unambiguously is refused (400, or 431 for a head over its limit)
// and the connection closed, and bytes hidden in a request are never served as a request of
// their own. Also the regressions that fuzzing found in the request path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"
#include "support/hostile_helpers.h"

namespace tarnwell::testing {
namespace {

using hostile::ParseAnswers;

class HostileHttpTest : public ServerFixture {};

// A second request hidden in the first; it must never be answered on its own. Its answer
// would be the engine's plain 404, which none of the requests that carry it gets.
const std::string kSmuggled = "DELETE /api/v1/auth/profile HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(HostileHttpTest, UnreadableRequestsAreRefusedAndTheConnectionClosed) {
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  } cases[] = {
      {"two equal Content-Lengths",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nabcde",
       400},
      {"two different Content-Lengths",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\nabcde" +
           kSmuggled,
       400},
      {"a list in Content-Length",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\nabcde", 400},
      {"signed Content-Length",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nabcde", 400},
      {"Content-Length over 64 bits",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"Content-Length with Transfer-Encoding",
       "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           kSmuggled,
       400},
      {"Transfer-Encoding with Content-Length",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "60\r\n\r\n0\r\n\r\n" +
           kSmuggled,
       400},
      {"Transfer-Encoding not ending in chunked",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + kSmuggled, 400},
      {"bad chunk size",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk size over 64 bits",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1ffffffffffffffff\r\nx\r\n0\r\n\r\n",
       400},
      {"chunk without its line end",
       "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXX0\r\n\r\n",
       400},
      {"NUL in a header value",
       std::string("GET /health HTTP/1.1\r\nHost: x\r\nX-A: a") + '\0' + "b\r\n\r\n", 400},
      {"bare CR in a header value", "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n", 400},
      {"bare CR in the request line", "GET /health\rX HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"obs-fold line", "GET /health HTTP/1.1\r\nHost: x\r\nX-A: a\r\n folded\r\n\r\n", 400},
      {"space before the colon", "GET /health HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"header without a colon", "GET /health HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"oversized header block",
       "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"many small headers over the limit",
       [] {
         std::string s = "GET /health HTTP/1.1\r\nHost: x\r\n";
         for (int i = 0; i < 1200; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }(),
       431},
      {"request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       431},
      {"no version", "GET /health\r\nHost: x\r\n\r\n", 400},
      {"unknown version", "GET /health HTTP/3.7\r\nHost: x\r\n\r\n", 400},
      {"target not a path", "GET health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad percent escape", "GET /health%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile::RawAnswer raw = hostile::RawExchange(port(), c.bytes);
    std::vector<hostile::ParsedAnswer> answers = ParseAnswers(raw.bytes);
    ASSERT_EQ(answers.size(), 1u) << raw.bytes;
    EXPECT_EQ(answers[0].status, c.status) << raw.bytes;
    EXPECT_EQ(answers[0].Header("Connection"), "close");
    // The answer is complete by its own length, not only by the close.
    EXPECT_EQ(answers[0].Header("Content-Length"), std::to_string(answers[0].body.size()));
    EXPECT_TRUE(raw.closed) << "the connection was left open";
  }
}

TEST_F(HostileHttpTest, OneRequestIsNeverReadAsTwo) {
  // Bodies that look like requests stay bodies, on every kind of route.
  struct Case {
    std::string name;
    std::string bytes;
    size_t answers;
  } cases[] = {
      {"body of a JSON route",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(kSmuggled.size()) + "\r\nConnection: close\r\n\r\n" + kSmuggled,
       1},
      {"body of a route that reads none",
       "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kSmuggled.size()) +
           "\r\nConnection: close\r\n\r\n" + kSmuggled,
       1},
      {"chunked body",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: "
       "close\r\n\r\n" +
           [] {
             char len[16];
             std::snprintf(len, sizeof len, "%zx", kSmuggled.size());
             return std::string(len) + "\r\n" + kSmuggled + "\r\n0\r\n\r\n";
           }(),
       1},
      {"body of a redirect",
       "POST /api/v1/auth/login/ HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(kSmuggled.size()) + "\r\n\r\n" + kSmuggled,
       1},
      {"body of an upload without a token",
       "POST /api/v1/projects/1/files HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(kSmuggled.size()) + "\r\nConnection: close\r\n\r\n" + kSmuggled,
       1},
      // Pipelined requests that are each whole are answered in turn; the refused one ends it.
      {"pipelined, then a refused one",
       "GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nX: a\rb\r\n\r\n" +
           kSmuggled,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile::RawAnswer raw = hostile::RawExchange(port(), c.bytes);
    std::vector<hostile::ParsedAnswer> answers = ParseAnswers(raw.bytes);
    ASSERT_EQ(answers.size(), c.answers) << raw.bytes;
    for (const auto& a : answers) {
      EXPECT_NE(a.body, "404 page not found") << "the hidden request was answered: " << raw.bytes;
    }
    EXPECT_TRUE(raw.closed);
  }
}

// Found by fuzzing the router: the redirect of a path whose trailing slash was sent escaped
// kept the escape and led to a path without a route; a forwarded prefix that is not rooted
// made the target relative.
TEST_F(HostileHttpTest, RedirectsLeadToTheRouteTheyName) {
  struct Case {
    std::string target, prefix, location;
  } cases[] = {
      {"/api/v1/projects%2F", "", "/api/v1/projects"},
      {"/api/v1/projects%2f?a=1", "", "/api/v1/projects?a=1"},
      {"/health/", "proxy", "/proxy/health"},
      {"/health/", "a/../../b", "/b/health"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " with prefix " + c.prefix);
    std::vector<std::string> headers;
    if (!c.prefix.empty()) headers.push_back("X-Forwarded-Prefix: " + c.prefix);
    HttpResult r = Get(c.target, headers);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.Header("Location"), c.location);
  }
  // And the target does have a route.
  EXPECT_EQ(Get("/api/v1/projects").status, 401);
}

// Found by fuzzing the time reader: a due date with a zone offset of 24 hours was accepted
// and stored, but a stored time with that offset does not read back, so the task came back
// with the zero time. Offsets run to 23:59; anything beyond is no valid date and is ignored
// like any other unreadable due date.
TEST_F(HostileHttpTest, DueDateWithAnOffsetBeyondADayIsIgnored) {
  models::User user = InsertUser("dates@example.com");
  models::Project project = InsertProject("dates", user.ID);
  const std::string tasks = "/api/v1/projects/" + std::to_string(project.ID) + "/tasks";
  const std::string auth = BearerFor(user, settings_.signing_key);
  struct Case {
    std::string sent;
    std::string stored;  // "null": ignored
  } cases[] = {
      {"2025-03-01T14:05:09+24:00", "null"},
      {"2025-03-01T14:05:09-23:60", "null"},
      {"2025-03-01T14:05:09+23:59", "\"2025-03-01T14:05:09+23:59\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    HttpResult created = Post(tasks, R"({"title":"t","due_date":")" + c.sent + "\"}", {auth});
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string id = Json::Parse(created.body)["data"]["id"].Str();
    HttpResult read = Get(tasks + "/" + id, {auth});
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(Json::Parse(read.body)["data"]["due_date"].Scalar(), c.stored);
  }
}

}  // namespace
}  // namespace tarnwell::testing
