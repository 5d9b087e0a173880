// The request-head checks made before routing: the end of the head, folded lines, and the
// target read into path and query.
#include "web/request_head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwell::web {
namespace {

TEST(RequestHeadTest, HeadEnd) {
  struct Case {
    std::string data;
    size_t end;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
      {"GET / HTTP/1.1\nHost: a\n\n", 24},  // bare LFs end it too
      {"GET / HTTP/1.1\r\nHost: a\r\n", std::string::npos},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r", std::string::npos},
      {"", std::string::npos},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadEnd(c.data), c.end) << c.data;
}

TEST(RequestHeadTest, FoldedLines) {
  EXPECT_FALSE(HasFoldedLine("GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n\r\n"));
  EXPECT_TRUE(HasFoldedLine("GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n"));
  EXPECT_TRUE(HasFoldedLine("GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n"));
  EXPECT_TRUE(HasFoldedLine("GET / HTTP/1.1\nX: a\n b\n\n"));
}

TEST(RequestHeadTest, Targets) {
  struct Case {
    const char* method;
    const char* target;
    bool ok;
    const char* raw_path;
    const char* path;
    const char* query;
    bool has_query;
  } cases[] = {
      {"GET", "/api/v1/projects", true, "/api/v1/projects", "/api/v1/projects", "", false},
      {"GET", "/a?x=1&y=2", true, "/a", "/a", "x=1&y=2", true},
      {"GET", "/a?", true, "/a", "/a", "", true},
      {"GET", "/a%20b", true, "/a%20b", "/a b", "", false},
      {"GET", "http://example.com/a?q", true, "/a", "/a", "q", true},
      {"GET", "https://example.com", true, "/", "/", "", false},
      {"OPTIONS", "*", true, "*", "*", "", false},
      {"GET", "*", false, "", "", "", false},
      {"GET", "a/b", false, "", "", "", false},
      {"GET", "", false, "", "", "", false},
      {"GET", "/a%zz", false, "", "", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<RequestTarget> t = ParseRequestTarget(c.method, c.target);
    ASSERT_EQ(t.has_value(), c.ok) << c.method << " " << c.target;
    if (!t) continue;
    EXPECT_EQ(t->raw_path, c.raw_path) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->query, c.query) << c.target;
    EXPECT_EQ(t->has_query, c.has_query) << c.target;
  }
}

}  // namespace
}  // namespace tarnwell::web
