// Login throttling through the real engine: the limit per e-mail and client address, the
// 429 answer with Retry-After that never checks the password, the settings that change or
// switch it off, and TARNWELL_TRUSTED_PROXIES deciding which forwarding headers count, for
// the throttle and for the access log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "models/store.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

using ::testing::HasSubstr;

constexpr char kLogin[] = "/api/v1/auth/login";
constexpr char kTooMany[] = R"({"success":false,"message":"","error":"Too many login attempts"})";
constexpr char kInvalid[] = R"({"success":false,"message":"","error":"Invalid email or password"})";

// Joins the values into JSON without escaping, so callers must pass text free of quotes and
// backslashes.
std::string Body(const std::string& email, const std::string& password) {
  return R"({"email":")" + email + R"(","password":")" + password + R"("})";
}

class LoginThrottleTest : public ServerFixture {
 protected:
  // Takes the limit and the proxy list from the members below. Derived fixtures therefore set them
  // in their constructors, which GoogleTest runs before SetUp.
  void Configure(AppSettings& s) override {
    s.config.login_max_failures = max_failures_;
    // An empty string leaves the setting untouched, which is not the same as a list the peer is
    // not on: the access log tests at the end get different answers for the two.
    if (!trusted_.empty()) {
      if (auto nets = IpNetworks::Parse(trusted_)) s.config.trusted_proxies = std::move(*nets);
    }
  }
  void SetUp() override {
    ServerFixture::SetUp();
    InsertUser("user@example.com");  // password123
  }
  HttpResult Login(const std::string& email, const std::string& password,
                   std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return Post(kLogin, Body(email, password), headers);
  }
  // Every attempt must still be answered 401, so n may not be larger than the limit; one more
  // would get 429 and fail here. The body check also holds unknown e-mails to the same answer as a
  // wrong password.
  void FailTimes(int n, const std::string& email, std::vector<std::string> headers = {}) {
    for (int i = 0; i < n; ++i) {
      HttpResult r = Login(email, "wrong-password", headers);
      ASSERT_EQ(r.status, 401) << "attempt " << i + 1 << ": " << r.body;
      ASSERT_EQ(r.body, kInvalid);
    }
  }

  int64_t max_failures_ = 10;
  std::string trusted_;
};

TEST_F(LoginThrottleTest, TenFailuresBlockThePairWithoutCheckingThePassword) {
  FailTimes(10, "user@example.com");
  // The right password is refused just like the wrong one, so the answer tells the caller nothing
  // about it.
  for (const char* password : {"wrong-password", "password123"}) {
    HttpResult r = Login("user@example.com", password);
    EXPECT_EQ(r.status, 429) << password;
    EXPECT_EQ(r.body, kTooMany);
    const int retry = std::stoi(r.Header("Retry-After"));
    // The wait is counted down from 900 seconds, so a little less may be left by now; the range
    // allows about ten seconds for a slow run.
    EXPECT_GT(retry, 890);
    EXPECT_LE(retry, 900);
  }
  // Another e-mail from the same address is not blocked, nor is an unknown one.
  EXPECT_EQ(Login("nobody@example.com", "x").status, 401);
  // Forwarding headers from an untrusted peer do not make another client.
  EXPECT_EQ(Login("user@example.com", "password123", {"X-Forwarded-For: 198.51.100.7"}).status,
            429);
}

// Nine failures stay one below the limit. If the success in between did not clear them, the second
// attempt of the next round would be the eleventh in all and would get 429 instead of 401.
TEST_F(LoginThrottleTest, SuccessClearsTheCountAndUnknownEmailsCountToo) {
  FailTimes(9, "user@example.com");
  EXPECT_EQ(Login("user@example.com", "password123").status, 200);
  FailTimes(9, "user@example.com");
  EXPECT_EQ(Login("user@example.com", "password123").status, 200);
  FailTimes(10, "ghost@example.com");
  EXPECT_EQ(Login("ghost@example.com", "x").status, 429);
}

class LoginThrottleLimitTest : public LoginThrottleTest {
 protected:
  LoginThrottleLimitTest() { max_failures_ = 3; }
};

// The third failure is still a 401; the block shows from the fourth attempt on, even with the
// right password.
TEST_F(LoginThrottleLimitTest, TheLimitIsASetting) {
  FailTimes(3, "user@example.com");
  EXPECT_EQ(Login("user@example.com", "password123").status, 429);
}

class LoginThrottleOffTest : public LoginThrottleTest {
 protected:
  LoginThrottleOffTest() { max_failures_ = 0; }
};

TEST_F(LoginThrottleOffTest, ZeroSwitchesItOff) {
  // Well past the default of 10, so falling back to that default when given 0 would show.
  FailTimes(25, "user@example.com");
  EXPECT_EQ(Login("user@example.com", "password123").status, 200);
}

class TrustedProxyTest : public LoginThrottleTest {
 protected:
  TrustedProxyTest() {
    max_failures_ = 3;
    // The test client connects over loopback, so both loopback forms are listed to make it count
    // as a trusted proxy.
    trusted_ = "127.0.0.0/8, ::1";
  }
};

TEST_F(TrustedProxyTest, ForwardedClientsBehindATrustedProxyAreCountedApart) {
  FailTimes(3, "user@example.com", {"X-Forwarded-For: 203.0.113.5"});
  EXPECT_EQ(Login("user@example.com", "password123", {"X-Forwarded-For: 203.0.113.5"}).status, 429);
  // The client a trusted proxy names, not whatever the client itself put in front.
  EXPECT_EQ(Login("user@example.com", "password123", {"X-Forwarded-For: 198.51.100.1, 203.0.113.5"})
                .status,
            429);
  EXPECT_EQ(Login("user@example.com", "password123", {"X-Forwarded-For: 203.0.113.6"}).status, 200);
  EXPECT_EQ(Login("user@example.com", "password123", {"X-Real-IP: 203.0.113.5"}).status, 429);
}

TEST_F(TrustedProxyTest, AccessLogNamesTheForwardedClient) {
  // Standard output has to be captured before the request is made, or its log line would be
  // missed.
  CaptureFd out(1);
  Get("/health", {"X-Forwarded-For: 198.51.100.1, 203.0.113.9"});
  EXPECT_THAT(out.Text(), HasSubstr("|     203.0.113.9 | GET"));
}

class UntrustedPeerTest : public LoginThrottleTest {
 protected:
  UntrustedPeerTest() { trusted_ = "10.0.0.0/8"; }
};

TEST_F(UntrustedPeerTest, AccessLogIgnoresHeadersOfAPeerThatIsNoTrustedProxy) {
  CaptureFd out(1);
  Get("/health", {"X-Forwarded-For: 203.0.113.9"});
  EXPECT_THAT(out.Text(), HasSubstr("|       127.0.0.1 | GET"));
}

// Without a proxy list the log and the throttle differ: the log takes the forwarded address, while
// the throttle goes by the connection, as the first test shows.
TEST_F(LoginThrottleTest, AccessLogWithoutTheSettingBelievesTheHeadersAsBefore) {
  CaptureFd out(1);
  Get("/health", {"X-Forwarded-For: 203.0.113.9"});
  EXPECT_THAT(out.Text(), HasSubstr("|     203.0.113.9 | GET"));
}

}  // namespace
}  // namespace tarnwell::testing
