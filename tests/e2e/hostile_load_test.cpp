// A thousand keep-alive connections open at once, each sending a few requests on a mix of
// routes (health, reads behind both guards, writes, a static file, a miss, a preflight):
// no crash, no 5xx, every answer the one its route gives; once they are closed the process
// holds as many descriptors as before, and the server goes on serving. Resident memory
// before, during and after is recorded (not asserted: speed and memory are measured in
// bench/, and a sanitized build keeps freed memory in quarantine).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"
#include "support/hostile_helpers.h"

namespace tarnwell::testing {
namespace {

using hostile::Connection;
using hostile::ParsedAnswer;

constexpr int kConnections = 1000;
constexpr int kRequestsEach = 3;
constexpr int kDrivers = 50;  // threads, each driving its share of the connections in turn

class HostileLoadTest : public ServerFixture {
 protected:
  void SetUp() override {
    web::RaiseDescriptorLimit();
    ServerFixture::SetUp();
    user_ = InsertUser("load@example.com");
    project_ = InsertProject("load", user_.ID);
    task_ = InsertTask("read me", project_.ID, user_.ID);
    auth_ = BearerFor(user_, settings_.signing_key);
    std::filesystem::create_directories(work_dir() / "uploads");
    std::ofstream(work_dir() / "uploads" / "static.txt") << std::string(4096, 's');
    std::ofstream(work_dir() / "uploads" / "big.bin") << std::string(300 << 10, 'b');
    StoreUploadByHand("static.txt");
    StoreUploadByHand("big.bin");
  }

  struct Step {
    std::string request;
    int status;
  };

  // The i-th request of a connection; the mix cycles through every kind.
  Step StepFor(int connection, int i) const {
    const std::string p = "/api/v1/projects/" + std::to_string(project_.ID);
    const std::string head_end = "Host: x\r\n\r\n";
    const std::string auth = auth_ + "\r\n";
    switch ((connection + i) % 8) {
      case 0:
        return {"GET /health HTTP/1.1\r\n" + head_end, 200};
      case 1:
        return {"GET /api/v1/projects HTTP/1.1\r\n" + auth + head_end, 200};
      case 2:
        return {
            "GET " + p + "/tasks/" + std::to_string(task_.ID) + " HTTP/1.1\r\n" + auth + head_end,
            200};
      case 3: {
        const std::string body = R"({"title":"load )" + std::to_string(connection) + "\"}";
        return {"POST " + p + "/tasks HTTP/1.1\r\n" + auth +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n" + head_end + body,
                201};
      }
      case 4:
        return {"GET /uploads/static.txt HTTP/1.1\r\n" + head_end, 200};
      case 5:
        return {"GET /no/such/route HTTP/1.1\r\n" + head_end, 404};
      case 6:
        return {"GET /uploads/big.bin HTTP/1.1\r\n" + head_end, 200};
      default:
        return {"OPTIONS " + p + " HTTP/1.1\r\nOrigin: http://localhost:3000\r\n" + head_end, 204};
    }
  }

  // Many requests at once, so every worker has opened its database connection before the
  // descriptors are counted.
  void Warm() {
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i) {
      threads.emplace_back([&] { Get("/api/v1/projects", {auth_}); });
    }
    for (auto& t : threads) t.join();
  }

  models::User user_;
  models::Project project_;
  models::Task task_;
  std::string auth_;
};

TEST_F(HostileLoadTest, AThousandKeepAliveConnectionsOnAMixOfRoutes) {
  Warm();
  // The fewest descriptors over a moment: a database journal or a closing socket may come
  // and go at any time.
  int fds_before = hostile::OpenDescriptors();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fds_before = std::min(fds_before, hostile::OpenDescriptors());
  }
  const long rss_idle = hostile::ResidentKiB();

  std::vector<Connection> connections;
  connections.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    connections.emplace_back(port());
    ASSERT_TRUE(connections.back().ok()) << "connection " << i;
  }

  std::atomic<int> answered{0}, wrong{0}, server_errors{0}, lost{0};
  std::vector<std::string> samples;  // the first few wrong answers
  std::mutex samples_mu;
  std::vector<std::thread> drivers;
  for (int d = 0; d < kDrivers; ++d) {
    drivers.emplace_back([&, d] {
      for (int i = 0; i < kRequestsEach; ++i) {
        // Every connection of this driver gets its i-th request before any its (i+1)-th,
        // so all of them stay open, idle between requests, for the whole run.
        for (int c = d; c < kConnections; c += kDrivers) {
          const Step step = StepFor(c, i);
          ParsedAnswer a;
          if (!connections[c].Send(step.request) ||
              !connections[c].ReadAnswer(a, std::chrono::seconds(60))) {
            ++lost;
            continue;
          }
          ++answered;
          if (a.status >= 500) ++server_errors;
          if (a.status != step.status) {
            ++wrong;
            std::lock_guard<std::mutex> l(samples_mu);
            if (samples.size() < 5) samples.push_back(step.request + " -> " + a.head);
          }
        }
      }
    });
  }
  for (auto& t : drivers) t.join();
  const long rss_during = hostile::ResidentKiB();
  const int fds_during = hostile::OpenDescriptors();

  EXPECT_EQ(lost.load(), 0) << "connections dropped or answers missing";
  EXPECT_EQ(server_errors.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << (samples.empty() ? "" : samples[0]);
  EXPECT_EQ(answered.load(), kConnections * kRequestsEach);
  // Both ends of every connection, all open at once (a few transient ones aside).
  EXPECT_GE(fds_during, fds_before + 2 * kConnections - 4) << "the connections were not all open";

  connections.clear();
  // The server notices the closes on its own time; wait (bounded) for its side to go.
  int fds_after = hostile::OpenDescriptors();
  for (int i = 0; i < 200 && fds_after > fds_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fds_after = hostile::OpenDescriptors();
  }
  EXPECT_LE(fds_after, fds_before) << "descriptors leaked";
  EXPECT_EQ(Get("/health").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_after = hostile::ResidentKiB();
  // What the allocator keeps for reuse is not held by the program; without it:
  malloc_trim(0);
  const long rss_trimmed = hostile::ResidentKiB();

  RecordProperty("rss_idle_kib", static_cast<int>(rss_idle));
  RecordProperty("rss_during_kib", static_cast<int>(rss_during));
  RecordProperty("rss_after_kib", static_cast<int>(rss_after));
  RecordProperty("rss_after_trim_kib", static_cast<int>(rss_trimmed));
  std::fprintf(stderr,
               "1000 connections: %d answers; descriptors %d before, %d during, %d after; "
               "resident memory %ld KiB idle, %ld KiB during, %ld KiB after (%ld KiB once the "
               "allocator returns what it keeps)\n",
               answered.load(), fds_before, fds_during, fds_after, rss_idle, rss_during, rss_after,
               rss_trimmed);
}

}  // namespace
}  // namespace tarnwell::testing
