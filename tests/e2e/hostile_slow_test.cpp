// Five hundred slow clients against a server built with short time-outs (the real ones are
// 30, 60 and 120 seconds): heads sent a byte at a time, bodies that stop, idle keep-alive
// connections, and readers that never read a large download. Meanwhile normal clients keep
// getting their answers, and every slow connection is closed by the server, none before its
// time-out. The normal clients' latencies and the close times are recorded for the report.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"
#include "support/hostile_helpers.h"

namespace tarnwell::testing {
namespace {

using Clock = std::chrono::steady_clock;
using hostile::Connection;
using hostile::ParsedAnswer;
using std::chrono::milliseconds;

constexpr auto kHeaderTimeout = std::chrono::seconds(2);
constexpr auto kBodyTimeout = std::chrono::seconds(2);
constexpr auto kIdleTimeout = std::chrono::seconds(3);
constexpr auto kWriteTimeout = std::chrono::seconds(2);
constexpr uint64_t kBigFile = 64ull << 20;  // more than the socket buffers hold

// One slow connection and what happened to it.
struct Slow {
  Slow(Connection c, std::string k, Clock::time_point t)
      : conn(std::move(c)), kind(std::move(k)), last_sent(t) {}
  Connection conn;
  std::string kind;
  Clock::time_point last_sent;  // when it last gave the server anything
  Clock::time_point closed_at{};
  bool closed = false;
  std::string received;
};

class HostileSlowTest : public ServerFixture {
 protected:
  void SetUp() override {
    web::RaiseDescriptorLimit();
    ServerFixture::SetUp();
    user_ = InsertUser("patient@example.com");
    auth_ = BearerFor(user_, settings_.signing_key);
    std::filesystem::create_directories(work_dir() / "uploads");
    const auto big = work_dir() / "uploads" / "big.bin";
    { std::ofstream create(big); }
    std::filesystem::resize_file(big, kBigFile);  // sparse: reads as zeros, takes no disk
    web::ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.io_threads = 2;
    options.worker_threads = 4;
    options.header_timeout = kHeaderTimeout;
    options.body_timeout = kBodyTimeout;
    options.idle_timeout = kIdleTimeout;
    options.write_timeout = kWriteTimeout;
    impatient_ = std::make_unique<web::Server>(*engine_, options);
    ASSERT_TRUE(impatient_->Listen().ok());
    impatient_->Start();
  }

  void TearDown() override {
    if (impatient_) impatient_->Stop();
    impatient_.reset();
    ServerFixture::TearDown();
  }

  // Reads what is there without blocking; notes a close.
  static void Poll(Slow& s) {
    if (s.closed) return;
    char buf[4096];
    while (true) {
      pollfd p{s.conn.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      ssize_t n = recv(s.conn.fd(), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        s.received.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      s.closed = true;
      s.closed_at = Clock::now();
      return;
    }
  }

  models::User user_;
  std::string auth_;
  std::unique_ptr<web::Server> impatient_;
};

TEST_F(HostileSlowTest, SlowClientsAreClosedAtTheTimeOutsWhileOthersAreServed) {
  const uint16_t port = impatient_->port();
  const std::string trickle_head =
      "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(48, 'p') + "\r\n\r\n";
  std::vector<Slow> slow;
  slow.reserve(500);
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) slow.push_back({Connection(port), "head a byte at a time", start});
  for (int i = 0; i < 100; ++i) {
    Slow s{Connection(port), "body that stops", start};
    s.conn.Send(
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"email\":");
    s.last_sent = Clock::now();
    slow.push_back(std::move(s));
  }
  for (int i = 0; i < 100; ++i) {
    Slow s{Connection(port), "idle after one request", start};
    ParsedAnswer a;
    s.conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(s.conn.ReadAnswer(a, std::chrono::seconds(10)));
    EXPECT_EQ(a.status, 200);
    s.last_sent = Clock::now();
    slow.push_back(std::move(s));
  }
  for (int i = 0; i < 100; ++i) {
    Slow s{Connection(port), "reader that never reads", start};
    s.conn.Send("GET /uploads/big.bin HTTP/1.1\r\nHost: x\r\n\r\n");
    s.last_sent = Clock::now();
    slow.push_back(std::move(s));
  }
  for (const auto& s : slow) ASSERT_TRUE(s.conn.ok());
  const long rss_during = hostile::ResidentKiB();

  // Normal clients, on keep-alive connections of their own, while the slow ones hang on.
  std::atomic<bool> stop{false};
  std::atomic<int> normal_failures{0};
  std::vector<double> latencies_ms;
  std::mutex lat_mu;
  std::vector<std::thread> normal;
  for (int t = 0; t < 8; ++t) {
    normal.emplace_back([&, t] {
      auto c = std::make_unique<Connection>(port);
      const std::string req =
          t % 2 == 0 ? "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                     : "GET /api/v1/projects HTTP/1.1\r\nHost: x\r\n" + auth_ + "\r\n\r\n";
      std::vector<double> mine;
      while (!stop) {
        const auto t0 = Clock::now();
        ParsedAnswer a;
        if (!c->Send(req) || !c->ReadAnswer(a, std::chrono::seconds(10)) || a.status != 200) {
          ++normal_failures;
          c = std::make_unique<Connection>(port);
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
      std::lock_guard<std::mutex> l(lat_mu);
      latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
    });
  }

  // Drive the trickle and watch for closes, until all are closed or a generous bound passes.
  size_t next_byte = 0;
  const auto give_up = start + std::chrono::seconds(20);
  while (Clock::now() < give_up) {
    bool all_closed = true;
    for (auto& s : slow) {
      if (s.kind == "reader that never reads") continue;  // checked below, by reading
      Poll(s);
      if (!s.closed && s.kind == "head a byte at a time" && next_byte < trickle_head.size()) {
        if (!s.conn.Send(std::string_view(trickle_head).substr(next_byte, 1))) {
          s.closed = true;
          s.closed_at = Clock::now();
        }
      }
      all_closed = all_closed && s.closed;
    }
    ++next_byte;  // one byte per connection per round: the head would take 7 s
    if (all_closed) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  stop = true;
  for (auto& t : normal) t.join();

  // The readers: by now the server has given up on each, so what arrives ends early.
  std::this_thread::sleep_for(kWriteTimeout + std::chrono::seconds(1));
  uint64_t most_read = 0;
  for (auto& s : slow) {
    if (s.kind != "reader that never reads") continue;
    uint64_t total = 0;
    char buf[65536];
    while (true) {
      pollfd p{s.conn.fd(), POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;  // still open: the server kept it
      ssize_t n = recv(s.conn.fd(), buf, sizeof buf, 0);
      if (n <= 0) {
        s.closed = true;
        break;
      }
      total += static_cast<uint64_t>(n);
    }
    most_read = std::max(most_read, total);
    EXPECT_LT(total, kBigFile) << "a reader that never read got the whole file";
  }
  struct Group {
    int count = 0, closed = 0, answered = 0;
    double first_ms = 1e9, last_ms = 0;
  };
  std::map<std::string, Group> groups;
  for (const auto& s : slow) {
    Group& g = groups[s.kind];
    ++g.count;
    if (s.closed) ++g.closed;
    if (s.kind != "reader that never reads") {
      if (s.received.rfind("HTTP/1.1 2", 0) == 0) ++g.answered;
      if (s.closed) {
        const double ms =
            std::chrono::duration<double, std::milli>(s.closed_at - s.last_sent).count();
        g.first_ms = std::min(g.first_ms, ms);
        g.last_ms = std::max(g.last_ms, ms);
      }
    }
  }
  for (const auto& [kind, g] : groups) {
    EXPECT_EQ(g.closed, g.count) << kind << ": not all closed by the server";
    EXPECT_EQ(g.answered, 0) << kind << ": a slow request was served";
  }
  // Not a speed check: a close can only come late under load, never early; an early one
  // would mean the connection was dropped for something other than its time-out.
  // (The polling runs every 100 ms, hence the allowance.)
  auto ms = [](auto d) { return static_cast<double>(std::chrono::milliseconds(d).count()); };
  EXPECT_GE(groups["head a byte at a time"].first_ms + 100, ms(kHeaderTimeout));
  EXPECT_GE(groups["idle after one request"].first_ms + 100, ms(kIdleTimeout));
  EXPECT_GE(groups["body that stops"].first_ms + 100, ms(kBodyTimeout));
  EXPECT_EQ(normal_failures.load(), 0);
  ASSERT_FALSE(latencies_ms.empty());

  const double p50 = hostile::Percentile(latencies_ms, 50);
  const double p99 = hostile::Percentile(latencies_ms, 99);
  RecordProperty("normal_requests", static_cast<int>(latencies_ms.size()));
  RecordProperty("normal_p99_us", static_cast<int>(p99 * 1000));
  std::fprintf(stderr,
               "slow clients: %zu normal requests meanwhile, p50 %.2f ms, p99 %.2f ms; "
               "resident memory %ld KiB with all connected; the readers got at most "
               "%llu of %llu bytes\n",
               latencies_ms.size(), p50, p99, rss_during,
               static_cast<unsigned long long>(most_read),
               static_cast<unsigned long long>(kBigFile));
  for (const auto& [kind, g] : groups) {
    if (kind == "reader that never reads") {
      std::fprintf(stderr, "  %-24s %d/%d closed, each cut off before the end\n", kind.c_str(),
                   g.closed, g.count);
    } else {
      std::fprintf(stderr, "  %-24s %d/%d closed, after %.0f..%.0f ms without progress\n",
                   kind.c_str(), g.closed, g.count, g.first_ms, g.last_ms);
    }
  }
}

}  // namespace
}  // namespace tarnwell::testing
