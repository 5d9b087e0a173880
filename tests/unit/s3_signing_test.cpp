// The requests of the S3 client carry the signatures of the published Signature Version 4
// examples: each request is sent to a listener on loopback that answers 200 and keeps the
// request head, whose Authorization header must be the published one to the letter.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "storage/s3_client.h"

namespace tarnwell::storage {
namespace {

// Accepts one connection, reads the request head, answers 200 with no body.
class OneRequest {
 public:
  OneRequest() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, answer, sizeof answer - 1);
      ::close(c);
    });
  }
  ~OneRequest() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // The value of header `name` (as sent, first occurrence).
  std::string Header(const std::string& name) {
    if (thread_.joinable()) thread_.join();
    const size_t at = head_.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 4;
    return head_.substr(start, head_.find("\r\n", start) - start);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string head_;
};

S3Settings For(const std::string& host, uint16_t port, const std::string& service) {
  S3Settings s;
  s.endpoint = "http://" + host;
  s.region = "us-east-1";
  s.service = service;
  s.connect_to = host + ":80:127.0.0.1:" + std::to_string(port);
  return s;
}

// The GET Object example of the S3 signing documentation: the first ten bytes of test.txt,
// signed with the empty body's hash in x-amz-content-sha256.
TEST(S3Signing, GetObjectExampleOfTheS3Documentation) {
  OneRequest server;
  S3Settings s = For("examplebucket.s3.amazonaws.com", server.port(), "s3");
  s.access_key = "AKIAIOSFODNN7EXAMPLE";
  s.secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  S3Response r = S3Client(s).Send("GET", "/test.txt",
                                  {"Range: bytes=0-9", "x-amz-date: 20130524T000000Z"}, true);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(server.Header("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(server.Header("x-amz-content-sha256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// get-vanilla-query-order-key-case of the Signature Version 4 test suite. Its request sends
// Param2 before Param1; the signature is over the sorted query, and curl 7.88 signs the query
// as it is sent, so a query must be sent sorted (the object requests have none).
TEST(S3Signing, QueryOrderCaseOfTheTestSuite) {
  OneRequest server;
  S3Settings s = For("example.amazonaws.com", server.port(), "service");
  s.access_key = "AKIDEXAMPLE";
  s.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  S3Response r = S3Client(s).Send("GET", "/?Param1=value1&Param2=value2",
                                  {"X-Amz-Date: 20150830T123600Z"}, false);
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(server.Header("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
}

TEST(S3Signing, ObjectPathsAreEncodedOnce) {
  S3Settings s;
  s.bucket = "b";
  s.prefix = "team one/";
  EXPECT_EQ(S3Client(s).ObjectPath("a b+c%d.txt"), "/b/team%20one/a%20b%2Bc%25d.txt");
  EXPECT_EQ(S3Client(s).ObjectPath("0c1f-uuid.tar.gz"), "/b/team%20one/0c1f-uuid.tar.gz");
}

}  // namespace
}  // namespace tarnwell::storage
