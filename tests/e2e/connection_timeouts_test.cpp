// A connection that never sends a request is closed at the head time-out counted from the
// accept, not kept for the keep-alive idle time-out meant for the pause between requests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/fixture.h"
#include "support/hostile_helpers.h"

namespace tarnwell::testing {
namespace {

using Clock = std::chrono::steady_clock;
using hostile::Connection;
using hostile::ParsedAnswer;

constexpr auto kHeaderTimeout = std::chrono::seconds(1);
constexpr auto kIdleTimeout = std::chrono::seconds(60);

class ConnectionTimeoutsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    web::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.io_threads = 1;
    options.worker_threads = 2;
    options.header_timeout = kHeaderTimeout;
    options.idle_timeout = kIdleTimeout;
    timed_ = std::make_unique<web::Server>(*engine_, options);
    ASSERT_TRUE(timed_->Listen().ok());
    timed_->Start();
  }

  void TearDown() override {
    if (timed_) timed_->Stop();
    timed_.reset();
    ServerFixture::TearDown();
  }

  std::unique_ptr<web::Server> timed_;
};

TEST_F(ConnectionTimeoutsTest, ASilentNewConnectionGetsTheHeadTimeOut) {
  Connection silent(timed_->port());
  ASSERT_TRUE(silent.ok());
  const auto opened = Clock::now();
  EXPECT_TRUE(silent.WaitClosed(std::chrono::seconds(15)));
  EXPECT_GE(Clock::now() - opened, kHeaderTimeout - std::chrono::milliseconds(50));
}

TEST_F(ConnectionTimeoutsTest, AfterAnAnswerTheIdleTimeOutApplies) {
  Connection kept(timed_->port());
  ASSERT_TRUE(kept.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ParsedAnswer a;
  ASSERT_TRUE(kept.ReadAnswer(a, std::chrono::seconds(10)));
  EXPECT_EQ(a.status, 200);
  // Past the head time-out, the connection is still open and serves the next request.
  EXPECT_FALSE(kept.WaitClosed(kHeaderTimeout * 2));
  ASSERT_TRUE(kept.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(kept.ReadAnswer(a, std::chrono::seconds(10)));
  EXPECT_EQ(a.status, 200);
}

}  // namespace
}  // namespace tarnwell::testing
