// The head of an answer as it goes on the wire: header order and case, the length, Date,
// Connection: close, and which answers carry a body.
#include "web/answer_head.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <regex>

namespace tarnwell::web {
namespace {

// Each row describes an answer and the exact head expected for it. The expected bytes end at the
// blank line: the body is not part of them, even in rows that send one.
TEST(AnswerHeadTest, Heads) {
  const std::string date = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  struct Case {
    std::string name;
    int status;
    std::vector<HeaderField> headers;
    std::string body;
    // In order: the request was HEAD, the handler asked for the head alone, and the connection
    // stays open. Only the last one changes the header lines, by leaving out "Connection: close".
    bool head_request, head_only, keep_alive;
    std::string bytes;
    // Depends on the method, the status and head_only, not on the body being empty: the 404 row
    // has no body text and still expects true.
    bool send_body;
  } cases[] = {
      {"names in canonical case, sorted, equal names in the order set",
       200,
       {{"x-b", "1"}, {"content-type", "text/plain"}, {"X-B", "2"}, {"aCCept-ranges", "bytes"}},
       "hello",
       false,
       false,
       true,
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: 5\r\nContent-Type: "
       "text/plain\r\n" +
           date + "X-B: 1\r\nX-B: 2\r\n\r\n",
       true},
      {"closing",
       404,
       {},
       "",
       false,
       false,
       false,
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n" + date + "\r\n",
       true},
      {"HEAD keeps the length of the body it leaves out",
       200,
       {},
       "abc",
       true,
       false,
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + date + "\r\n",
       false},
      {"head-only answer",
       200,
       {},
       "abcd",
       false,
       true,
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n" + date + "\r\n",
       false},
      {"no length and no body for 204",
       204,
       {},
       "",
       false,
       false,
       true,
       "HTTP/1.1 204 No Content\r\n" + date + "\r\n",
       false},
      {"no length and no body for 304",
       304,
       {},
       "x",
       false,
       false,
       true,
       "HTTP/1.1 304 Not Modified\r\n" + date + "\r\n",
       false},
      {"a length set by the handler is kept",
       200,
       {{"Content-Length", "9"}},
       "",
       true,
       false,
       true,
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n" + date + "\r\n",
       false},
      {"line breaks in a value become spaces",
       302,
       {{"Location", "/a\r\nSet-Cookie: x"}},
       "",
       false,
       false,
       true,
       "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n" + date + "Location: /a  Set-Cookie: x\r\n\r\n",
       true},
  };
  for (auto& c : cases) {
    Response res;
    res.status = c.status;
    res.headers = c.headers;
    // A fixed date makes the whole head comparable. It is added last and in lower case, so the
    // rows also show it being renamed to "Date" and sorted before "Location" and "X-B".
    res.headers.push_back({"date", "Sun, 06 Nov 1994 08:49:37 GMT"});
    res.body = c.body;
    res.head_only = c.head_only;
    AnswerHead head = FormatAnswerHead(res, c.head_request, c.keep_alive);
    EXPECT_EQ(head.bytes, c.bytes) << c.name;
    EXPECT_EQ(head.send_body, c.send_body) << c.name;
    // Reports the real body size even when no body is sent or the header differs: 1 in the 304
    // row, and 0 in the row whose handler set Content-Length to 9.
    EXPECT_EQ(head.body_length, c.body.size()) << c.name;
  }
}

TEST(AnswerHeadTest, DateIsAddedAndFilePartsMakeTheLength) {
  Response res;
  // /dev/null has no bytes to offer, so the expected length can come only from the parts listed
  // below.
  res.file = std::make_shared<FileBody>(::open("/dev/null", O_RDONLY));
  res.file->parts.push_back({"--b\r\n", 0, 0, false});
  // Here 1000 counts towards the length and 100 does not.
  res.file->parts.push_back({"", 100, 1000, true});
  res.file->parts.push_back({"--b--", 0, 0, false});
  AnswerHead head = FormatAnswerHead(res, false, true);
  // 5 bytes of "--b\r\n", 1000 of the middle part and 5 of "--b--" make 1010.
  EXPECT_EQ(head.body_length, 1010u);
  // No Date was set this time, so the current time is filled in and only its shape can be checked.
  EXPECT_TRUE(std::regex_match(
      head.bytes,
      std::regex("HTTP/1.1 200 OK\r\nContent-Length: 1010\r\n"
                 "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} "
                 "GMT\r\n\r\n")))
      << head.bytes;
}

TEST(AnswerHeadTest, PlainErrorAnswer) {
  // The body repeats the status code and reason, 35 bytes in all, which is the Content-Length
  // expected. The date varies, so the pattern accepts any text before "GMT".
  EXPECT_TRUE(std::regex_match(
      PlainErrorAnswer(431),
      std::regex("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                 "Content-Length: 35\r\nContent-Type: text/plain; charset=utf-8\r\n"
                 "Date: [^\r\n]+ GMT\r\n\r\n431 Request Header Fields Too Large")))
      << PlainErrorAnswer(431);
}

}  // namespace
}  // namespace tarnwell::web
